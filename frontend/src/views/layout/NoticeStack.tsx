// The notice stack at the bottom centre: the first page error (stays until closed), the first
// information notice (closes itself after 2600 ms) and, for the page in a browser, why it is not
// connected to the plug-in. The device's messages about the user's files are shown in the
// page's language. Notices never cover a control: while they are there, the editor and every
// panel and dialog above it take the window's height less the band they need at the bottom
// (the root's custom property --notice-band).
import { useContext, useEffect, useLayoutEffect, useRef } from "preact/hooks";
import { EditorContext } from "../../app/editorContext";
import type { NoticeLists } from "../../app/notices";
import { Store, useStore } from "../../app/store";
import { bridgeStatus, bridgeStatusText } from "../../bridge/browserConnection";
import { localizeFailure } from "../../i18n/failures";
import { useLocale } from "../../i18n/locale";
import { access, connectionTexts } from "../../i18n/tables";
import { text } from "../../i18n/text";

export const INFO_NOTICE_MS = 2600;
export const NOTICE_BAND_PROPERTY = "--notice-band";
// Space below the stack (the editor's own padding lies above it).
const BOTTOM_MARGIN_PX = 8;

const NO_NOTICES = new Store<readonly string[]>([]);

// The page's error and notice lists come from the editor, or are given (before the editor exists
// only the connection can have something to say).
export function NoticeStack({ notices }: { notices?: NoticeLists }) {
  const editor = useContext(EditorContext);
  const lists = notices ?? editor?.notices ?? null;
  const locale = useLocale();
  const errors = useStore(lists?.errors ?? NO_NOTICES);
  const infos = useStore(lists?.notices ?? NO_NOTICES);
  const connection = bridgeStatusText(useStore(bridgeStatus));
  const error = errors[0];
  const info = infos[0];
  const closeLabel = text(access, locale, "closeNotice");
  const stack = useRef<HTMLDivElement>(null);

  useEffect(() => {
    if (info === undefined || !lists) return;
    const timer = setTimeout(() => lists.dismissNotice(), INFO_NOTICE_MS);
    return () => clearTimeout(timer);
  }, [info, infos.length === 0]);

  // The band follows the stack's height, also when a message wraps anew as the window changes.
  useLayoutEffect(() => {
    const element = stack.current;
    if (!element) return;
    const root = element.ownerDocument.documentElement;
    const measure = () => {
      const height = element.getBoundingClientRect().height;
      root.style.setProperty(NOTICE_BAND_PROPERTY, `${height > 0 ? Math.ceil(height) + BOTTOM_MARGIN_PX : 0}px`);
    };
    measure();
    if (typeof ResizeObserver === "undefined") return;
    const observer = new ResizeObserver(measure);
    observer.observe(element);
    return () => {
      observer.disconnect();
      root.style.removeProperty(NOTICE_BAND_PROPERTY);
    };
  }, []);

  // Always there, and never inert: notices stay readable and closable while a modal is open.
  return (
    <div ref={stack} class="notice-stack" data-modal-exempt>
      {connection !== null && (
        <div class="notice notice--connection" role="status">
          <span class="notice__dot" />
          <span class="notice__message">{text(connectionTexts, locale, connection)}</span>
        </div>
      )}
      {error !== undefined && lists && (
        <div class="notice notice--error" role="alert">
          <span class="notice__dot" />
          <span class="notice__message selectable">{localizeFailure(error, locale)}</span>
          <button type="button" class="notice__close" aria-label={closeLabel} onClick={() => lists.dismissError()}>
            ×
          </button>
        </div>
      )}
      {info !== undefined && lists && (
        <div class="notice notice--info" role="status">
          <span class="notice__dot" />
          <span class="notice__message">{info}</span>
          <button type="button" class="notice__close" aria-label={closeLabel} onClick={() => lists.dismissNotice()}>
            ×
          </button>
        </div>
      )}
    </div>
  );
}
