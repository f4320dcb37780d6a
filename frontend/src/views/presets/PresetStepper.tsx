// The preset stepper: "<", the active preset's name (with "*" when modified; opens or closes
// the browser), ">".
import { useRef } from "preact/hooks";
import { useEditor } from "../../app/editorContext";
import { useStore } from "../../app/store";
import { useLocale } from "../../i18n/locale";
import { access, common, presetTexts } from "../../i18n/tables";
import { text } from "../../i18n/text";
import { useViewState } from "../layout/viewState";
import { useTextCut } from "../layout/useTextCut";
import { displayName } from "./presetController";

export function PresetStepper() {
  const { activePreset, hoverHelp } = useEditor();
  const { presets, browserOpen } = useViewState();
  const active = useStore(activePreset.active);
  useStore(presets.users);
  const open = useStore(browserOpen);
  const help = useStore(hoverHelp);
  const locale = useLocale();
  const name = displayName(presets.presets(), active.presetId, active.name);
  const label = useRef<HTMLSpanElement>(null);
  // A name cut by the bar shows in full as the tooltip, also with hover help off.
  const cut = useTextCut(label, name);
  const tooltip = help === "shown" ? `${name}\n${text(presetTexts, locale, "presetsTooltip")}` : cut ? name : undefined;
  const spoken = active.modified ? text(access, locale, "modified", { name }) : name;
  return (
    <div class="preset-stepper">
      <button type="button" class="preset-stepper__arrow" aria-label={text(common, locale, "previousPreset")} onClick={() => void presets.step("previous")}>
        ‹
      </button>
      <button
        type="button"
        class={`preset-stepper__name${open ? " preset-stepper__name--open" : ""}`}
        aria-label={text(access, locale, "presetNameButton", { name: spoken })}
        aria-haspopup="dialog"
        aria-expanded={open}
        data-tooltip={tooltip}
        onClick={() => browserOpen.set(!open)}
      >
        <span ref={label} class="preset-stepper__label">
          {name}
        </span>
        {active.modified && <span class="preset-stepper__modified">*</span>}
      </button>
      <button type="button" class="preset-stepper__arrow" aria-label={text(common, locale, "nextPreset")} onClick={() => void presets.step("next")}>
        ›
      </button>
    </div>
  );
}
