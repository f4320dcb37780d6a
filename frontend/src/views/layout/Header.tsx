// The editor header (52 px, three columns): product mark, name and version with the About
// dialog on the left; the preset stepper in the centre; Zarn Adjust, user guide and settings
// on the right.
import { useEffect, useRef, useState } from "preact/hooks";
import { useEditor } from "../../app/editorContext";
import { useLocale } from "../../i18n/locale";
import { common } from "../../i18n/tables";
import { text } from "../../i18n/text";
import { AboutDialog, VERSION } from "./AboutDialog";
import { PresetStepper } from "../presets/PresetStepper";
import { ZarnButton } from "../zarn/ZarnButton";
import { HeaderActions } from "./HeaderActions";
import markUrl from "../../assets/kestrane_mark.svg";

export function Header() {
  const { pluginName } = useEditor();
  const locale = useLocale();
  const [about, setAbout] = useState(false);
  const row = useRef<HTMLDivElement>(null);
  const mark = useRef<HTMLImageElement>(null);
  const name = useRef<HTMLSpanElement>(null);
  const version = useRef<HTMLSpanElement>(null);
  const [versionFits, setVersionFits] = useState(true);
  useEffect(() => {
    const elements = [row.current, mark.current, name.current, version.current];
    if (elements.some((element) => !element) || typeof ResizeObserver === "undefined") return;
    // The row's width without the room it keeps for the name's focus ring.
    const measure = () => {
      const style = getComputedStyle(row.current!);
      const width = row.current!.clientWidth - parseFloat(style.paddingLeft) - parseFloat(style.paddingRight);
      setVersionFits(versionShown(width, mark.current!.offsetWidth, name.current!.offsetWidth, version.current!.offsetWidth));
    };
    const observer = new ResizeObserver(measure);
    for (const element of elements) observer.observe(element!);
    return () => observer.disconnect();
  }, []);
  return (
    <header class="header">
      <div class="header__left" ref={row}>
        {/* The product mark and the name are one button: both open About. */}
        <h1 class="header__title">
          <button type="button" class="header__name-button" aria-label={text(common, locale, "about", { product: pluginName })} onClick={() => setAbout(true)}>
            <img ref={mark} class="header__mark" src={markUrl} alt="" width={24} height={24} draggable={false} />
            <span ref={name} class="header__name">
              {pluginName}
            </span>
          </button>
        </h1>
        <span class="header__version" ref={version} style={versionFits ? undefined : { visibility: "hidden" }}>
          v{VERSION}
        </span>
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

// The version shows only while the row holds mark, name and version with their gaps.
export function versionShown(rowWidth: number, markWidth: number, nameWidth: number, versionWidth: number): boolean {
  return rowWidth >= markWidth + 12 + nameWidth + 8 + versionWidth;
}
