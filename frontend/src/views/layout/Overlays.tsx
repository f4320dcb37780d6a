// Overlays from bottom to top: settings panel, preset browser, modal dialogs (About, preset
// dialogs, consent prompt), the notice stack and help popovers, the support-file dialog.
import { NoticeStack } from "./NoticeStack";

export function Overlays() {
  return (
    <div class="overlays">
      <NoticeStack />
    </div>
  );
}
