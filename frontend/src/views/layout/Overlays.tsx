// Overlays from bottom to top: settings panel, preset browser, modal dialogs (About, preset
// dialogs, consent prompt), help popovers, the support-file dialog. The notice stack lies above
// the panels and dialogs, in a band of its own (the root view's).
import { useStore } from "../../app/store";
import { PresetBrowser } from "../presets/PresetBrowser";
import { ConsentPrompt } from "../settings/ConsentPrompt";
import { SettingsPanel } from "../settings/SettingsPanel";
import { useViewState } from "./viewState";

export function Overlays() {
  const { settingsOpen, browserOpen } = useViewState();
  const settings = useStore(settingsOpen);
  const browser = useStore(browserOpen);
  return (
    <div class="overlays">
      {settings && <SettingsPanel />}
      {browser && <PresetBrowser />}
      <ConsentPrompt />
    </div>
  );
}
