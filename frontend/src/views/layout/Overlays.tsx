// Overlays from bottom to top: settings panel, preset browser, modal dialogs (About, preset
// dialogs, consent prompt), the notice stack and help popovers, the support-file dialog.
import { useStore } from "../../app/store";
import { PresetBrowser } from "../presets/PresetBrowser";
import { ConsentPrompt } from "../settings/ConsentPrompt";
import { SettingsPanel } from "../settings/SettingsPanel";
import { NoticeStack } from "./NoticeStack";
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
      <NoticeStack />
    </div>
  );
}
