// Builds the editor's services once, runs the editor start, and runs the telemetry poller
// while the editor is mounted.
import { useEffect, useState } from "preact/hooks";
import type { DeviceClient } from "../bridge/deviceCommands";
import { errorText } from "../bridge/deviceCommands";
import type { FrontendRuntime } from "../bridge/frontendRuntime";
import type { InitialState } from "../bridge/types";
import { ActivePresetState } from "../model/activePreset";
import { bindParams } from "../model/params";
import { ParamModel } from "../model/paramModel";
import type { TelemetryPollResult } from "../telemetry/frame";
import { TelemetryPoller } from "../telemetry/poller";
import { browserClock, TelemetryStore } from "../telemetry/store";
import { framesPending } from "../telemetry/frameClock";
import { METER_FLOOR_DB } from "../views/meters/meterStore";
import type { EditorServices, HoverHelp } from "./editorContext";
import { NoticeLists } from "./notices";
import { startEditor } from "./startEditor";
import { Store } from "./store";

// How little a level may move and still show the same: far below a pixel of the meters, the
// marker and the waveform (the plug-in measures clip-trace buckets against a tenth of it).
export const STEADY_DB = 0.05;

export function createEditorServices(
  initial: InitialState,
  device: DeviceClient,
  hostRuntime: FrontendRuntime,
  notices = new NoticeLists(),
): EditorServices {
  const activePreset = new ActivePresetState();
  const binding = bindParams(initial.params);
  const telemetry = new TelemetryStore();
  const poller = new TelemetryPoller(
    (after, rest) =>
      device.product<TelemetryPollResult>(
        "kestrane.get_telemetry",
        rest === null ? { after } : { after, quiet_db: rest.quietDb, steady_db: rest.steadyDb },
      ),
    (frame) => telemetry.setTelemetry(frame),
    (error) => notices.addError(errorText(error)),
    browserClock,
    {
      quietDb: METER_FLOOR_DB,
      steadyDb: STEADY_DB,
      atRest: () => !framesPending(),
      hold: () => telemetry.hold(),
      release: (stale) => telemetry.release(stale),
    },
  );
  return {
    device,
    hostRuntime,
    pluginName: initial.plugin_name || "Kestrane",
    params: binding ? new ParamModel(binding, device, activePreset) : null,
    activePreset,
    telemetry,
    poller,
    notices,
    hoverHelp: new Store<HoverHelp>("shown"),
    reportError: (error) => notices.addError(errorText(error)),
  };
}

export function useEditorServices(
  initial: InitialState,
  device: DeviceClient,
  hostRuntime: FrontendRuntime,
  notices: NoticeLists,
): EditorServices {
  const [services] = useState(() => createEditorServices(initial, device, hostRuntime, notices));

  useEffect(() => {
    let live = true;
    const started = startEditor(services, () => live);
    return () => {
      live = false;
      void started.then((editor) => editor.dispose());
    };
  }, [services]);

  useEffect(() => {
    services.poller.start();
    // Nobody sees a hidden page (its window is unmapped): no telemetry is fetched for it.
    const visibility = () => services.poller.setPaused(document.visibilityState === "hidden");
    visibility();
    document.addEventListener("visibilitychange", visibility);
    return () => {
      document.removeEventListener("visibilitychange", visibility);
      services.poller.stop();
      services.telemetry.dispose();
    };
  }, [services]);

  return services;
}
