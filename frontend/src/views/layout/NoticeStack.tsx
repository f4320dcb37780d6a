// The notice stack at the bottom centre: the first page error (stays until closed) and the
// first information notice (closes itself after 2600 ms). The device's messages about the
// user's files are shown in the page's language.
import { useEffect } from "preact/hooks";
import { useEditor } from "../../app/editorContext";
import { useStore } from "../../app/store";
import { localizeFailure } from "../../i18n/failures";
import { useLocale } from "../../i18n/locale";

export const INFO_NOTICE_MS = 2600;

export function NoticeStack() {
  const { notices } = useEditor();
  const locale = useLocale();
  const errors = useStore(notices.errors);
  const infos = useStore(notices.notices);
  const error = errors[0];
  const info = infos[0];

  useEffect(() => {
    if (info === undefined) return;
    const timer = setTimeout(() => notices.dismissNotice(), INFO_NOTICE_MS);
    return () => clearTimeout(timer);
  }, [info, infos.length === 0]);

  if (error === undefined && info === undefined) return null;
  return (
    <div class="notice-stack">
      {error !== undefined && (
        <div class="notice notice--error" role="alert">
          <span class="notice__dot" />
          <span class="notice__message selectable">{localizeFailure(error, locale)}</span>
          <button type="button" class="notice__close" aria-label="×" onClick={() => notices.dismissError()}>
            ×
          </button>
        </div>
      )}
      {info !== undefined && (
        <div class="notice notice--info" role="status">
          <span class="notice__dot" />
          <span class="notice__message">{info}</span>
          <button type="button" class="notice__close" aria-label="×" onClick={() => notices.dismissNotice()}>
            ×
          </button>
        </div>
      )}
    </div>
  );
}
