// The editor start, once per editor, in order: name, parameter binding (stops here when a
// parameter is missing), Auto Zarn option, user presets, settings the editor needs at once,
// device events, the active preset, backend errors.
import { errorText } from "../bridge/deviceCommands";
import { controls } from "../i18n/tables";
import { getLocale } from "../i18n/locale";
import { text } from "../i18n/text";
import { loadAutoZarnOption, listUserPresets, readActivePreset } from "../views/presets/presetController";
import { loadDiagnosticSettings, loadFrameRate, loadHoverHelp, loadOversampling } from "../views/settings/settingsController";
import type { EditorServices } from "./editorContext";
import type { ParamValueUpdate } from "../model/paramModel";

function isObject(value: unknown): value is Record<string, unknown> {
  return value !== null && typeof value === "object" && !Array.isArray(value);
}

export function handleDeviceEvent(services: EditorServices, message: unknown): void {
  if (!isObject(message)) return;
  if (message.type === "custom") {
    const payload = message.payload;
    if (!isObject(payload)) return;
    if (payload.type === "kestrane.editor_visibility.v1") {
      if (payload.visible === true) services.poller.start();
      else if (payload.visible === false) services.poller.stop();
    } else if (payload.type === "kestrane.project_state_restored.v1") {
      readActivePreset(services).catch((error) => services.reportError(error));
    }
    return;
  }
  const payload = message.payload;
  if (!isObject(payload) || payload.type !== "param-values" || !Array.isArray(payload.values)) return;
  services.params?.applyDeviceValues(payload.values as ParamValueUpdate[]);
}

export interface StartedEditor {
  dispose(): void;
}

export async function startEditor(services: EditorServices, isLive: () => boolean = () => true): Promise<StartedEditor> {
  const closers: Array<() => void> = [];
  const started: StartedEditor = { dispose: () => closers.splice(0).forEach((close) => close()) };
  if (!services.params) {
    services.notices.addError(text(controls, getLocale(), "requiredParamsMissing"));
    return started;
  }
  void loadAutoZarnOption(services);
  await listUserPresets(services);
  if (!isLive()) return started;
  void loadDiagnosticSettings(services);
  void loadHoverHelp(services);
  void loadFrameRate(services);
  void loadOversampling(services);
  try {
    const events = await services.device.subscribeDeviceEvents((message) => handleDeviceEvent(services, message));
    closers.push(() => events.close());
    if (!isLive()) return started;
    await readActivePreset(services);
    if (!isLive()) return started;
    const errors = await services.device.subscribeBackendErrors((error) => services.notices.addError(error.message));
    closers.push(() => errors.close());
  } catch (error) {
    services.notices.addError(errorText(error));
  }
  return started;
}
