// The editor: runs the editor start once and lays out the panels. Every view gets what it
// needs from the editor context (src/app/editorContext.ts).
import type { DeviceClient } from "../bridge/deviceCommands";
import type { FrontendRuntime } from "../bridge/frontendRuntime";
import type { InitialState } from "../bridge/types";
import type { NoticeLists } from "./notices";
import { EditorContext } from "./editorContext";
import { useEditorServices } from "./useEditorServices";
import { Header } from "../views/layout/Header";
import { InputGainPanel } from "../views/InputGainPanel";
import { AnalysisSection } from "../views/layout/AnalysisSection";
import { ControlsPanel } from "../views/ControlsPanel";
import { Overlays } from "../views/layout/Overlays";
import { TooltipLayer } from "../views/layout/TooltipLayer";
import { ResizeGrip } from "../views/ResizeGrip";
import { useEffect, useState } from "preact/hooks";
import { createViewState, ViewStateContext } from "../views/layout/viewState";
import { useMeterDriver } from "../views/meters/useMeters";

export interface EditorProps {
  initial: InitialState;
  device: DeviceClient;
  hostRuntime: FrontendRuntime;
  // The page's error and notice lists, which the root view shows.
  notices: NoticeLists;
}

export function Editor({ initial, device, hostRuntime, notices }: EditorProps) {
  const services = useEditorServices(initial, device, hostRuntime, notices);
  const [views] = useState(() => createViewState(services));
  useMeterDriver(views.meterStore, services.telemetry, views.grScale);
  useEffect(() => {
    void views.settings.loadLanguage();
  }, [views]);
  return (
    <EditorContext.Provider value={services}>
      <ViewStateContext.Provider value={views}>
      <div class="editor">
        <Header />
        <div class="editor__body">
          <InputGainPanel />
          <div class="editor__main">
            <AnalysisSection />
            <ControlsPanel />
          </div>
        </div>
        <ResizeGrip />
      </div>
      <Overlays />
      <TooltipLayer />
      </ViewStateContext.Provider>
    </EditorContext.Provider>
  );
}
