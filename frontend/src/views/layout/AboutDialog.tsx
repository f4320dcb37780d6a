// The About dialog: logo, name, version and the open-source licenses, loaded on demand from
// their own chunk. Switching to the licenses and back keeps focus in the dialog; Escape in the
// licenses view goes back, in the main view closes.
import { useId, useLayoutEffect, useRef, useState } from "preact/hooks";
import { useModal } from "./useModal";
import { focusInitial } from "../../host/modalFocus";
import logoUrl from "../../assets/marrowick_logo_and_name_white.png";
import { useLocale } from "../../i18n/locale";
import { common } from "../../i18n/tables";
import { text } from "../../i18n/text";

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
  const licensesLink = useRef<HTMLButtonElement>(null);
  useModal(dialog, { onEscape: () => (showLicenses ? setShowLicenses(false) : onClose()) });
  // The control that had focus goes with the view it was in: focus moves to the licenses' title,
  // and back on the link that opened them.
  const switched = useRef(false);
  useLayoutEffect(() => {
    if (!switched.current) {
      switched.current = true;
      return;
    }
    if (showLicenses) focusInitial(dialog.current!);
    else licensesLink.current?.focus();
  }, [showLicenses]);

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
            <button ref={licensesLink} type="button" class="link-button" onClick={openLicenses}>
              {text(common, locale, "openSourceLicenses")}
            </button>
            <button type="button" class="button" onClick={onClose}>
              {text(common, locale, "close")}
            </button>
          </>
        )}
      </div>
    </div>
  );
}
