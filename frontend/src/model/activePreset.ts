// The active preset as far as parameter editing touches it: its id and name and whether the
// values were changed since it was loaded. The preset catalog (factory and user presets)
// registers a lookup of a preset's values; without one no preset counts as modified.
import { Store } from "../app/store";
import { PARAM_KEYS, type ParamValues } from "./params";

export interface ActivePreset {
  presetId: string;
  name: string;
  modified: boolean;
}

export class ActivePresetState {
  readonly active = new Store<ActivePreset>({ presetId: "initial-state", name: "", modified: false });
  private lookup: (presetId: string) => ParamValues | undefined = () => undefined;

  setPresetLookup(lookup: (presetId: string) => ParamValues | undefined): void {
    this.lookup = lookup;
  }

  markModified(): void {
    if (!this.active.get().modified) this.active.set({ ...this.active.get(), modified: true });
  }

  clearModified(): void {
    if (this.active.get().modified) this.active.set({ ...this.active.get(), modified: false });
  }

  // Modified exactly when the active preset exists and a value differs by more than 1e-6.
  recompute(values: ParamValues): void {
    const preset = this.lookup(this.active.get().presetId);
    const modified = preset !== undefined && PARAM_KEYS.some((key) => Math.abs(values[key] - preset[key]) > 1e-6);
    if (modified !== this.active.get().modified) this.active.set({ ...this.active.get(), modified });
  }
}
