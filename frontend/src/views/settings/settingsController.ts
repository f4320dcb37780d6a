// Settings the editor loads when it starts. The settings panel builds on this module.
import type { EditorServices } from "../../app/editorContext";
import { setFrameRate } from "../../telemetry/frameClock";

export async function loadDiagnosticSettings(services: EditorServices): Promise<void> {
  try {
    await services.device.product("kestrane.get_diagnostic_settings");
  } catch {
    // Ignored: the consent prompt simply does not show.
  }
}

export async function loadHoverHelp(services: EditorServices): Promise<void> {
  try {
    const result = await services.device.product("kestrane.get_hover_help");
    if (result === "shown" || result === "hidden") services.hoverHelp.set(result);
  } catch {
    // The setting keeps its default.
  }
}

// The saved frame rate is in force from the start, not only once the settings panel opened.
export async function loadFrameRate(services: EditorServices): Promise<void> {
  try {
    const result = await services.device.product("kestrane.get_frame_rate");
    if (result === 30 || result === 60) setFrameRate(result);
  } catch {
    // The page keeps 30 frames per second.
  }
}

export async function loadOversampling(services: EditorServices): Promise<void> {
  try {
    await services.device.product("kestrane.get_oversampling");
  } catch {
    // Shown by the settings panel.
  }
}
