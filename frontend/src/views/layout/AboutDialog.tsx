// The About dialog: logo, name, version and the open-source licenses, loaded on demand from
// their own chunk. (A first form: focus cycling and the final look come with the layout.)
import { useEffect, useId, useRef, useState } from "preact/hooks";
import { useFocusTrap } from "./focusTrap";
import logoUrl from "../../assets/marrowick_logo_and_name_white.png";
import { useLocale } from "../../i18n/locale";
import { common } from "../../i18n/tables";
import { text } from "../../i18n/text";
import { restoreHostFocus } from "../../host/keyRouting";

export const VERSION = "1.1.1";

export function loadLicenseNotices(): Promise<string> {
  return import("./licenses").then((module) => module.LICENSE_NOTICES);
}

export function AboutDialog({ productName, onClose }: { productName: string; onClose(): void }) {
  const locale = useLocale();
  const [licenses, setLicenses] = useState<string | null | undefined>(undefined);
  const [showLicenses, setShowLicenses] = useState(false);
  const dialog = useRef<HTMLDivElement>(null);
  const titleId = useId();
  useFocusTrap(dialog);

  useEffect(() => {
    const onKey = (event: KeyboardEvent) => {
      if (event.key !== "Escape") return;
      if (showLicenses) setShowLicenses(false);
      else onClose();
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, [showLicenses, onClose]);

  const openLicenses = () => {
    setShowLicenses(true);
    if (licenses === undefined) loadLicenseNotices().then(setLicenses, () => setLicenses(null));
  };

  return (
    <div class="modal-backdrop" onClick={(event) => event.target === event.currentTarget && onClose()}>
      <div ref={dialog} class={`dialog about${showLicenses ? " about--licenses" : ""}`} role="dialog" aria-modal="true" aria-labelledby={titleId}>
        {showLicenses ? (
          <>
            <h2 class="dialog__title" id={titleId}>
              {text(common, locale, "openSourceLicenses")}
            </h2>
            <textarea class="about__licenses" aria-labelledby={titleId} readOnly value={licenses === undefined ? "Loading…" : licenses ?? text(common, locale, "licensesLoadError")} />
            <button type="button" class="button" onClick={() => setShowLicenses(false)}>
              {text(common, locale, "back")}
            </button>
          </>
        ) : (
          <>
            <img class="about__logo" src={logoUrl} alt="Marrowick" />
            <h2 class="dialog__title" id={titleId}>
              {productName}
            </h2>
            <div class="about__version">v{VERSION}</div>
            <button type="button" class="link-button" onClick={openLicenses}>
              {text(common, locale, "openSourceLicenses")}
            </button>
            <button
              type="button"
              class="button"
              onClick={() => {
                onClose();
                restoreHostFocus();
              }}
            >
              {text(common, locale, "close")}
            </button>
          </>
        )}
      </div>
    </div>
  );
}
