// The crash-reporting consent prompt, shown once while the answer is undecided.
import { useRef, useState } from "preact/hooks";
import { useFocusTrap } from "../layout/focusTrap";
import { useStore } from "../../app/store";
import { useViewState } from "../layout/viewState";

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
  const dialog = useRef<HTMLDivElement>(null);
  useFocusTrap(dialog);
  return (
    <div class="modal-backdrop">
      <div ref={dialog} class="dialog consent" role="dialog" aria-modal="true">
        <h2 class="dialog__title">Help us improve quality.</h2>
        <p class="selectable">May we send anonymous diagnostic data and crash / internal error reports to Marrowick?</p>
        <p class="selectable">We never send audio, music data, or personal information.</p>
        <p class="consent__muted selectable">You can change this setting later in the settings panel.</p>
        <div class="dialog__buttons">
          <button type="button" class="button" disabled={sending} onClick={() => void answer(false)}>
            Don't Send
          </button>
          <button type="button" class="button button--primary" disabled={sending} onClick={() => void answer(true)}>
            Allow
          </button>
        </div>
      </div>
    </div>
  );
}
