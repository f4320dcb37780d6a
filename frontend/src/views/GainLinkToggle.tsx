// The 64 × 32 px gain-link toggle under the Input Gain knob.
import { useEditor } from "../app/editorContext";
import { useStore } from "../app/store";
import { useLocale } from "../i18n/locale";
import { controls } from "../i18n/tables";
import { text } from "../i18n/text";
import { Store } from "../app/store";

const unbound = new Store(false);

export function GainLinkToggle() {
  const { params, hoverHelp } = useEditor();
  const locale = useLocale();
  const linked = useStore(params?.gainLink.linked ?? unbound);
  const help = useStore(hoverHelp) === "shown";
  return (
    <button
      type="button"
      class={`gain-link${linked ? " gain-link--on" : ""}`}
      aria-pressed={linked}
      aria-label={text(controls, locale, "gainLink")}
      data-tooltip={help ? text(controls, locale, "gainLinkHelp") : undefined}
      disabled={!params}
      onClick={() => void params?.gainLink.toggle()}
    >
      <svg viewBox="0 0 24 24" width="20" height="20" aria-hidden="true">
        <path d="M10 14a4 4 0 0 0 5.66 0l3-3a4 4 0 0 0-5.66-5.66l-1.2 1.2" />
        <path d="M14 10a4 4 0 0 0-5.66 0l-3 3a4 4 0 0 0 5.66 5.66l1.2-1.2" />
      </svg>
    </button>
  );
}
