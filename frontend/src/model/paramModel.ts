// The page's parameter state and the actions the controls call: local values and texts,
// editing flags, Saturation/Threshold coupling, gain link, typed text, and the device's
// "param-values" merges. Every device command goes through the one edit queue.
import { Store } from "../app/store";
import type { DeviceClient } from "../bridge/deviceCommands";
import type { ParamEditReply } from "../bridge/types";
import type { ActivePresetState } from "./activePreset";
import { EditQueue } from "./editQueue";
import { GainLink } from "./gainLink";
import {
  clamp01,
  coupleCurveParams,
  fromDisplay,
  linkedGainStep,
  PARAM_KEYS,
  PARAM_SPECS,
  toDisplay,
  type CurveKey,
  type ParamBinding,
  type ParamIds,
  type ParamKey,
  type ParamTexts,
  type ParamValues,
} from "./params";
import { readTypedNumber } from "./valueText";

const VALUE_EPSILON = 1e-7;

export interface ParamValueUpdate {
  param_id: number;
  value: number;
}

export class ParamModel {
  readonly values: Store<ParamValues>;
  readonly texts: Store<ParamTexts>;
  readonly editing: Store<Readonly<Record<ParamKey, boolean>>>;
  readonly queue: EditQueue;
  readonly gainLink: GainLink;
  readonly ids: ParamIds;
  private readonly keyById: Map<number, ParamKey>;
  private linkedAtInputBegin = false;
  // Values the page has shown and is still sending (a preset's, one after another): until the
  // device has each, its reports carry the old value, which must not come back on screen.
  private readonly sending = new Map<ParamKey, number>();

  constructor(
    binding: ParamBinding,
    device: DeviceClient,
    private readonly preset: ActivePresetState,
  ) {
    this.ids = binding.ids;
    this.keyById = binding.keyById;
    this.values = new Store<ParamValues>({ ...binding.values });
    this.texts = new Store<ParamTexts>({ ...binding.texts });
    this.editing = new Store<Readonly<Record<ParamKey, boolean>>>({ inputGain: false, outputGain: false, saturation: false, threshold: false, dryWet: false });
    this.queue = new EditQueue(device);
    this.gainLink = new GainLink(device);
  }

  current(): ParamValues {
    return this.values.get();
  }

  private dropTexts(keys: readonly ParamKey[]): void {
    const texts = this.texts.get();
    if (!keys.some((key) => key in texts)) return;
    const next = { ...texts };
    for (const key of keys) delete next[key];
    this.texts.set(next);
  }

  private setText(key: ParamKey, text: string): void {
    if (this.texts.get()[key] !== text) this.texts.set({ ...this.texts.get(), [key]: text });
  }

  private setEditing(key: ParamKey, on: boolean): void {
    if (this.editing.get()[key] !== on) this.editing.set({ ...this.editing.get(), [key]: on });
  }

  // Sets values locally without sending them; the preset is marked modified unless told.
  setValues(changes: Partial<ParamValues>, markModified = true): void {
    const keys = Object.keys(changes) as ParamKey[];
    if (keys.length === 0) return;
    const next = { ...this.values.get() };
    for (const key of keys) next[key] = clamp01(changes[key]!);
    this.values.set(next);
    if (markModified) this.preset.markModified();
    this.dropTexts(keys);
  }

  setValue = (key: ParamKey, normalized: number): void => {
    this.setValues({ [key]: normalized });
  };

  // Shows values at once that are sent afterwards with sendValue, one by one; the device's
  // reports leave each alone until it has been sent. The preset is not marked modified. The
  // function returned lets go of the ones that were never sent (a load that stopped half way).
  showValuesToSend(changes: Partial<ParamValues>): () => void {
    this.setValues(changes, false);
    const shown = this.values.get();
    const keys = Object.keys(changes) as ParamKey[];
    for (const key of keys) this.sending.set(key, shown[key]);
    return () => {
      for (const key of keys) if (this.sending.get(key) === shown[key]) this.sending.delete(key);
    };
  }

  // Until the device has answered, its reports of this key carry an older value and are left alone.
  sendValue = (key: ParamKey, normalized: number): Promise<ParamEditReply | undefined> => {
    const value = clamp01(normalized);
    this.sending.set(key, value);
    const sent = () => {
      if (this.sending.get(key) === value) this.sending.delete(key);
    };
    return this.queue.value(this.ids[key], value).then(
      (reply) => {
        sent();
        if (reply && typeof reply.text === "string") this.setText(key, reply.text);
        return reply;
      },
      (error: unknown) => {
        sent();
        throw error;
      },
    );
  };

  beginParamEdit = (key: ParamKey): void => {
    this.setEditing(key, true);
    void this.queue.begin(this.ids[key]);
    if (key === "inputGain") {
      this.linkedAtInputBegin = this.gainLink.linked.get();
      if (this.linkedAtInputBegin) {
        this.setEditing("outputGain", true);
        void this.queue.begin(this.ids.outputGain);
      }
    }
  };

  endParamEdit = (key: ParamKey): void => {
    this.setEditing(key, false);
    void this.queue.end(this.ids[key]);
    if (key === "inputGain" && this.linkedAtInputBegin) {
      this.linkedAtInputBegin = false;
      this.setEditing("outputGain", false);
      void this.queue.end(this.ids.outputGain);
    }
  };

  // Input Gain, moving Output Gain the opposite way while gain link applies.
  setLinkedInputGain = (normalized: number): Promise<unknown> => {
    const gestureOpen = this.editing.get().inputGain;
    const linked = gestureOpen ? this.linkedAtInputBegin : this.gainLink.linked.get();
    if (!linked) {
      const value = clamp01(normalized);
      this.setValue("inputGain", value);
      return this.sendValue("inputGain", value);
    }
    const { inputGain, outputGain } = this.values.get();
    const step = linkedGainStep(inputGain, outputGain, normalized);
    this.setValues(step);
    return Promise.all([this.sendValue("inputGain", step.inputGain), this.sendValue("outputGain", step.outputGain)]);
  };

  setCurveParamsFromDb = async (
    saturationDb: number,
    thresholdDb: number,
    edited: CurveKey | null,
    send: boolean,
  ): Promise<void> => {
    const coupled = coupleCurveParams(saturationDb, thresholdDb, edited);
    const saturation = fromDisplay("saturation", coupled.saturationDb);
    const threshold = fromDisplay("threshold", coupled.thresholdDb);
    const rendered = this.values.get();
    const saturationChanged = Math.abs(saturation - rendered.saturation) > VALUE_EPSILON;
    const thresholdChanged = Math.abs(threshold - rendered.threshold) > VALUE_EPSILON;
    this.setValues({ saturation, threshold }, send);
    if (!send) return;
    if (saturationChanged) await this.sendValue("saturation", saturation);
    if (thresholdChanged) await this.sendValue("threshold", threshold);
  };

  // Typed text for one parameter; text without a number (or with another unit) is ignored.
  commitText = async (key: ParamKey, typed: string): Promise<void> => {
    const number = readTypedNumber(typed, PARAM_SPECS[key].unit);
    if (number === null) return;
    const current = this.values.get();
    switch (key) {
      case "inputGain":
        this.beginParamEdit("inputGain");
        await this.setLinkedInputGain(fromDisplay("inputGain", number));
        this.endParamEdit("inputGain");
        return;
      case "outputGain": {
        const value = fromDisplay("outputGain", number);
        this.beginParamEdit("outputGain");
        this.setValue("outputGain", value);
        await this.sendValue("outputGain", value);
        this.endParamEdit("outputGain");
        return;
      }
      case "dryWet": {
        const value = fromDisplay("dryWet", number);
        this.setValue("dryWet", value);
        await this.sendValue("dryWet", value);
        return;
      }
      case "threshold":
        return this.setCurveParamsFromDb(toDisplay("saturation", current.saturation), number, "threshold", true);
      case "saturation":
        return this.setCurveParamsFromDb(number, toDisplay("threshold", current.threshold), "saturation", true);
    }
  };

  // A knob's change, mapped the way typed values are.
  knobChange = (key: ParamKey, normalized: number): void => {
    const current = this.values.get();
    switch (key) {
      case "inputGain":
        void this.setLinkedInputGain(normalized);
        return;
      case "outputGain":
      case "dryWet":
        this.setValue(key, normalized);
        void this.sendValue(key, normalized);
        return;
      case "threshold":
        void this.setCurveParamsFromDb(toDisplay("saturation", current.saturation), toDisplay("threshold", normalized), "threshold", true);
        return;
      case "saturation":
        void this.setCurveParamsFromDb(toDisplay("saturation", normalized), toDisplay("threshold", current.threshold), "saturation", true);
        return;
    }
  };

  // A device "param-values" notification: keys being edited or still being sent and unchanged
  // values are skipped; the rest change together and lose their text overrides.
  applyDeviceValues(updates: readonly ParamValueUpdate[]): void {
    const editing = this.editing.get();
    const current = this.values.get();
    const changes: Partial<ParamValues> = {};
    for (const update of updates) {
      if (!update || typeof update.value !== "number" || !Number.isFinite(update.value)) continue;
      const key = this.keyById.get(update.param_id);
      if (!key || editing[key] || this.sending.has(key) || update.value === current[key]) continue;
      changes[key] = update.value;
    }
    const keys = Object.keys(changes) as ParamKey[];
    if (keys.length === 0) return;
    this.setValues(changes, false);
    this.preset.recompute(this.values.get());
  }
}

export { PARAM_KEYS };
