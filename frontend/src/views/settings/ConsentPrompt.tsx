// The crash-reporting consent prompt, shown once while the answer is undecided.
import { useId, useRef, useState } from "preact/hooks";
import { useModal } from "../layout/useModal";
import { useStore } from "../../app/store";
import { useViewState } from "../layout/viewState";
import { useLocale } from "../../i18n/locale";
import { dialogTexts } from "../../i18n/tables";
import { text } from "../../i18n/text";

export function ConsentPrompt() {
  const { settings } = useViewState();
  const undecided = useStore(settings.consentUndecided);
  const [sending, setSending] = useState(false);
  if (!undecided) return null;
  return <ConsentDialog sending={sending} answer={async (value) => {
    setSending(true);
    await settings.changeConsent(value);
    setSending(false);
  }} />;
}

function ConsentDialog({ sending, answer }: { sending: boolean; answer(value: boolean): Promise<void> }) {
  // Focus moves to the question's title; it is answered with a button (Escape does not dismiss it).
  const dialog = useRef<HTMLDivElement>(null);
  const titleId = useId();
  useModal(dialog);
  const locale = useLocale();
  const t = (key: keyof typeof dialogTexts.en) => text(dialogTexts, locale, key);
  return (
    <div class="modal-backdrop">
      <div ref={dialog} class="dialog consent" role="dialog" aria-modal="true" aria-labelledby={titleId}>
        <h2 class="dialog__title" id={titleId}>
          {t("consentTitle")}
        </h2>
        <p class="selectable">{t("consentBody")}</p>
        <p class="selectable">{t("consentNever")}</p>
        <p class="consent__muted selectable">{t("consentLater")}</p>
        <div class="dialog__buttons">
          <button type="button" class="button" disabled={sending} onClick={() => void answer(false)}>
            {t("dontSend")}
          </button>
          <button type="button" class="button button--primary" disabled={sending} onClick={() => void answer(true)}>
            {t("allow")}
          </button>
        </div>
      </div>
    </div>
  );
}
