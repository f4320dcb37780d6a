// Editor state the views share beyond the editor services: the meters, the GR scale, the
// shared zoom range, the presets, Zarn Adjust and which overlays are open. Not stored.
import { createContext } from "preact";
import { useContext } from "preact/hooks";
import { Store } from "../../app/store";
import type { EditorServices } from "../../app/editorContext";
import { GR_SCALE, MeterStore } from "../meters/meterStore";
import { presetsFor, type PresetController } from "../presets/presetController";
import { ZarnAdjust } from "../zarn/zarnAdjust";
import { settingsFor, type SettingsState } from "../settings/settingsController";

export interface ViewState {
  meterStore: MeterStore;
  grScale: Store<number>;
  zoom: Store<number>;
  presets: PresetController;
  zarn: ZarnAdjust;
  settings: SettingsState;
  browserOpen: Store<boolean>;
  settingsOpen: Store<boolean>;
}

export function createViewState(services: EditorServices): ViewState {
  const settings = settingsFor(services);
  const zarn = new ZarnAdjust(services);
  const presets = presetsFor(services);
  presets.setZarn(zarn);
  return {
    meterStore: new MeterStore(),
    grScale: new Store<number>(GR_SCALE.initial),
    zoom: new Store(0),
    presets,
    zarn,
    settings,
    browserOpen: new Store(false),
    settingsOpen: new Store(false),
  };
}

export const ViewStateContext = createContext<ViewState | null>(null);

export function useViewState(): ViewState {
  const state = useContext(ViewStateContext);
  if (!state) throw new Error("useViewState outside the editor");
  return state;
}
