// What every view of the editor can reach: the device, the host runtime, the parameter model,
// telemetry, the page's error and notice lists, and the editor-wide settings.
import { createContext } from "preact";
import { useContext } from "preact/hooks";
import type { DeviceClient } from "../bridge/deviceCommands";
import type { FrontendRuntime } from "../bridge/frontendRuntime";
import type { ActivePresetState } from "../model/activePreset";
import type { ParamModel } from "../model/paramModel";
import type { TelemetryPoller } from "../telemetry/poller";
import type { TelemetryStore } from "../telemetry/store";
import type { NoticeLists } from "./notices";
import type { Store } from "./store";

export type HoverHelp = "shown" | "hidden";

export interface EditorServices {
  device: DeviceClient;
  hostRuntime: FrontendRuntime;
  pluginName: string;
  // null when the device's parameter list lacks one of the five parameters.
  params: ParamModel | null;
  activePreset: ActivePresetState;
  telemetry: TelemetryStore;
  poller: TelemetryPoller;
  notices: NoticeLists;
  hoverHelp: Store<HoverHelp>;
  // Adds a failure's text to the page error list.
  reportError(error: unknown): void;
}

export const EditorContext = createContext<EditorServices | null>(null);

export function useEditor(): EditorServices {
  const services = useContext(EditorContext);
  if (!services) throw new Error("useEditor outside the editor");
  return services;
}
