// The notice stack at the bottom centre: the first page error (stays until closed) and the
// first information notice (closes itself after 2600 ms). The device's messages about the
// user's files are shown in the page's language.
import { useEffect } from "preact/hooks";
import { useEditor } from "../../app/editorContext";
import { useStore } from "../../app/store";
import { localizeFailure } from "../../i18n/failures";
import { useLocale } from "../../i18n/locale";
import { access } from "../../i18n/tables";
import { text } from "../../i18n/text";

export const INFO_NOTICE_MS = 2600;

export function NoticeStack() {
  const { notices } = useEditor();
  const locale = useLocale();
  const errors = useStore(notices.errors);
  const infos = useStore(notices.notices);
  const error = errors[0];
  const info = infos[0];
  const closeLabel = text(access, locale, "closeNotice");

  useEffect(() => {
    if (info === undefined) return;
    const timer = setTimeout(() => notices.dismissNotice(), INFO_NOTICE_MS);
    return () => clearTimeout(timer);
  }, [info, infos.length === 0]);

  // Always there, and never inert: notices stay readable and closable while a modal is open.
  return (
    <div class="notice-stack" data-modal-exempt>
      {error !== undefined && (
        <div class="notice notice--error" role="alert">
          <span class="notice__dot" />
          <span class="notice__message selectable">{localizeFailure(error, locale)}</span>
          <button type="button" class="notice__close" aria-label={closeLabel} onClick={() => notices.dismissError()}>
            ×
          </button>
        </div>
      )}
      {info !== undefined && (
        <div class="notice notice--info" role="status">
          <span class="notice__dot" />
          <span class="notice__message">{info}</span>
          <button type="button" class="notice__close" aria-label={closeLabel} onClick={() => notices.dismissNotice()}>
            ×
          </button>
        </div>
      )}
    </div>
  );
}
