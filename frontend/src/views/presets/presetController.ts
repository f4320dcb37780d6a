// Presets, as far as the editor start needs them. The preset catalog, stepper and browser
// build on this module.
import type { EditorServices } from "../../app/editorContext";
import { errorText } from "../../bridge/deviceCommands";
import { loadOversampling } from "../settings/settingsController";

export async function loadAutoZarnOption(services: EditorServices): Promise<void> {
  try {
    await services.device.product("kestrane.get_preset_change_zarn_adjust");
  } catch {
    // Absent or failed: the option stays on.
  }
}

export async function listUserPresets(services: EditorServices): Promise<unknown[]> {
  try {
    const list = await services.device.product("kestrane.list_user_presets");
    return Array.isArray(list) ? list : [];
  } catch (error) {
    services.notices.addError(errorText(error));
    return [];
  }
}

// Reads the active preset, then reloads the oversampling state and the gain-link mode.
export async function readActivePreset(services: EditorServices): Promise<void> {
  const result = await services.device.product<{ preset_id?: unknown; name?: unknown }>("kestrane.get_active_preset");
  const presetId = typeof result?.preset_id === "string" ? result.preset_id : "initial-state";
  const name = typeof result?.name === "string" ? result.name : "";
  services.activePreset.active.set({ presetId, name, modified: false });
  if (services.params) services.activePreset.recompute(services.params.current());
  await loadOversampling(services);
  await services.params?.gainLink.reload();
}
