// The editor header (52 px, three columns): product mark, name and version with the About
// dialog on the left; the preset stepper in the centre; Zarn Adjust, user guide and settings
// on the right.
import { useState } from "preact/hooks";
import { useEditor } from "../../app/editorContext";
import { useLocale } from "../../i18n/locale";
import { common } from "../../i18n/tables";
import { text } from "../../i18n/text";
import { AboutDialog, VERSION } from "./AboutDialog";
import { PresetStepper } from "../presets/PresetStepper";
import { ZarnButton } from "../zarn/ZarnButton";
import { HeaderActions } from "./HeaderActions";

export function Header() {
  const { pluginName } = useEditor();
  const locale = useLocale();
  const [about, setAbout] = useState(false);
  return (
    <header class="header">
      <div class="header__left">
        <button
          type="button"
          class="header__name-button"
          aria-label={text(common, locale, "about", { product: pluginName })}
          onClick={() => setAbout(true)}
        >
          <h1 class="header__name">{pluginName}</h1>
        </button>
        <span class="header__version">v{VERSION}</span>
        {about && <AboutDialog productName={pluginName} onClose={() => setAbout(false)} />}
      </div>
      <div class="header__centre">
        <PresetStepper />
      </div>
      <div class="header__right">
        <ZarnButton />
        <HeaderActions />
      </div>
    </header>
  );
}
