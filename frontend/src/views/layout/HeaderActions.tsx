// The header's user-guide button and settings toggle.
import { useEditor } from "../../app/editorContext";
import { useStore } from "../../app/store";
import { useLocale } from "../../i18n/locale";
import { common } from "../../i18n/tables";
import { text } from "../../i18n/text";
import { openUserGuide } from "./userGuide";
import { useViewState } from "./viewState";

export function HeaderActions() {
  const { device, notices } = useEditor();
  const { settingsOpen } = useViewState();
  const open = useStore(settingsOpen);
  const locale = useLocale();
  return (
    <>
      <button type="button" class="icon-button header__action" aria-label={text(common, locale, "userGuide")} data-tooltip={text(common, locale, "userGuide")} onClick={() => void openUserGuide(device, notices, locale)}>
        <svg viewBox="0 0 20 20" width="18" height="18" aria-hidden="true">
          <circle cx="10" cy="10" r="8" fill="none" stroke="currentColor" stroke-width="1.6" />
          <path d="M7.6 7.6a2.4 2.4 0 1 1 3.4 2.2c-.7.3-1 .8-1 1.5v.4" fill="none" stroke="currentColor" stroke-width="1.6" stroke-linecap="round" />
          <circle cx="10" cy="14.6" r="1" fill="currentColor" />
        </svg>
      </button>
      <button type="button" class={`icon-button header__action${open ? " icon-button--on" : ""}`} aria-label={text(common, locale, "settings")} aria-pressed={open} data-tooltip={text(common, locale, "settings")} onClick={() => settingsOpen.set(!open)}>
        <svg viewBox="0 0 20 20" width="18" height="18" aria-hidden="true">
          <path d="M10 6.6a3.4 3.4 0 1 0 0 6.8 3.4 3.4 0 0 0 0-6.8Zm7 4.4v-2l-2-.5-.6-1.4 1-1.8-1.4-1.4-1.8 1-1.4-.6L10.3 2h-2l-.5 2.3-1.4.6-1.8-1L3.2 5.3l1 1.8-.6 1.4L1.5 9v2l2.1.5.6 1.4-1 1.8 1.4 1.4 1.8-1 1.4.6.5 2.3h2l.5-2.3 1.4-.6 1.8 1 1.4-1.4-1-1.8.6-1.4Z" fill="none" stroke="currentColor" stroke-width="1.3" stroke-linejoin="round" />
        </svg>
      </button>
    </>
  );
}
