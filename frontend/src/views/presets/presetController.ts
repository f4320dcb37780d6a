// Presets: the factory presets and the user presets the device stores, the active preset,
// loading (with Auto Zarn for factory presets), stepping, and the user-preset actions.
import type { EditorServices } from "../../app/editorContext";
import { Store } from "../../app/store";
import { errorText } from "../../bridge/deviceCommands";
import { PARAM_KEYS, clamp01, type ParamKey, type ParamValues } from "../../model/params";
import { settingsFor, type SettingsState } from "../settings/settingsController";
import type { ZarnAdjust } from "../zarn/zarnAdjust";
import { FACTORY_PRESETS, type OversamplingMode, type Preset } from "./factoryPresets";

export const INIT_PRESET_ID = "initial-state";
const MODES: readonly OversamplingMode[] = ["off", "balanced", "quality"];

export interface UserPresetRecord {
  id: string;
  name: string;
  values: {
    input_gain: number;
    output_gain: number;
    saturation: number;
    threshold: number;
    dry_wet: number;
    oversampling_mode: string;
    adaa_enabled: boolean;
  };
}

function isObject(value: unknown): value is Record<string, unknown> {
  return value !== null && typeof value === "object" && !Array.isArray(value);
}

const value01 = (value: unknown, fallback: number) => (typeof value === "number" && Number.isFinite(value) ? clamp01(value) : fallback);

// The device's user presets in page form; malformed entries are skipped.
export function userPresetsFromDevice(list: unknown): Preset[] {
  if (!Array.isArray(list)) return [];
  return list.flatMap((entry): Preset[] => {
    if (!isObject(entry) || typeof entry.id !== "string" || typeof entry.name !== "string" || !isObject(entry.values)) return [];
    const v = entry.values;
    const mode = MODES.includes(v.oversampling_mode as OversamplingMode) ? (v.oversampling_mode as OversamplingMode) : "balanced";
    return [
      {
        id: entry.id,
        name: entry.name,
        tags: [],
        origin: "user",
        description: {},
        targetGainReduction: {},
        zarnAdjustTargetReductionDb: 0,
        values: {
          inputGain: value01(v.input_gain, 0.25),
          outputGain: value01(v.output_gain, 0.75),
          saturation: value01(v.saturation, 0),
          threshold: value01(v.threshold, 0.875),
          dryWet: value01(v.dry_wet, 1),
        },
        oversampling: { mode, adaa_enabled: v.adaa_enabled !== false },
      },
    ];
  });
}

export function catalog(users: readonly Preset[]): Preset[] {
  return [...FACTORY_PRESETS, ...users];
}

// The id the editor shows as active: a known id, or any id with a stored name, else Init.
export function resolveActiveId(presetId: string, name: string, presets: readonly Preset[]): string {
  return presets.some((preset) => preset.id === presetId) || name !== "" ? presetId : INIT_PRESET_ID;
}

export function stepTarget(presets: readonly Preset[], activeId: string, direction: "next" | "previous"): Preset | undefined {
  if (presets.length === 0) return undefined;
  const index = presets.findIndex((preset) => preset.id === activeId);
  if (index < 0) return direction === "next" ? presets[0] : presets[presets.length - 1];
  const next = direction === "next" ? (index + 1) % presets.length : (index - 1 + presets.length) % presets.length;
  return presets[next];
}

export function displayName(presets: readonly Preset[], activeId: string, storedName: string): string {
  return presets.find((preset) => preset.id === activeId)?.name ?? storedName;
}

// The device form of the current values with the oversampling state.
export function deviceValues(values: ParamValues, oversampling: { mode?: string; adaa_enabled?: boolean } | null): UserPresetRecord["values"] {
  const mode = oversampling?.mode ?? "balanced";
  if (!MODES.includes(mode as OversamplingMode)) throw new Error(`Unknown oversampling mode: ${mode}`);
  return {
    input_gain: values.inputGain,
    output_gain: values.outputGain,
    saturation: values.saturation,
    threshold: values.threshold,
    dry_wet: values.dryWet,
    oversampling_mode: mode,
    adaa_enabled: oversampling?.adaa_enabled ?? true,
  };
}

const SEND_ORDER: ParamKey[] = ["outputGain", "saturation", "threshold", "dryWet"];

export class PresetController {
  readonly users = new Store<readonly Preset[]>([]);
  readonly autoZarn = new Store(true);
  private zarn: ZarnAdjust | null = null;

  constructor(
    private readonly services: EditorServices,
    private readonly settings: SettingsState = settingsFor(services),
  ) {
    services.activePreset.setPresetLookup((id) => this.presets().find((preset) => preset.id === id)?.values);
  }

  setZarn(zarn: ZarnAdjust): void {
    this.zarn = zarn;
  }

  presets(): Preset[] {
    return catalog(this.users.get());
  }

  private replaceUsers(list: unknown): void {
    this.users.set(userPresetsFromDevice(list));
    const params = this.services.params;
    if (params) this.services.activePreset.recompute(params.current());
  }

  private report(error: unknown): void {
    this.services.notices.addError(errorText(error));
  }

  async loadAutoZarn(): Promise<void> {
    try {
      const result = await this.services.device.product<{ preset_change_zarn_adjust_enabled?: unknown }>("kestrane.get_preset_change_zarn_adjust");
      this.autoZarn.set(result?.preset_change_zarn_adjust_enabled !== false);
    } catch {
      this.autoZarn.set(true);
    }
  }

  async setAutoZarn(enabled: boolean): Promise<void> {
    this.autoZarn.set(enabled);
    try {
      await this.services.device.product("kestrane.set_preset_change_zarn_adjust_settings", { preset_change_zarn_adjust_enabled: enabled });
    } catch (error) {
      this.report(error);
    }
  }

  async refreshCatalog(): Promise<void> {
    try {
      this.replaceUsers(await this.services.device.product("kestrane.list_user_presets"));
    } catch (error) {
      this.report(error);
    }
  }

  async readActive(): Promise<void> {
    const result = await this.services.device.product<{ preset_id?: unknown; name?: unknown }>("kestrane.get_active_preset");
    const presetId = typeof result?.preset_id === "string" ? result.preset_id : INIT_PRESET_ID;
    const name = typeof result?.name === "string" ? result.name : "";
    this.services.activePreset.active.set({ presetId: resolveActiveId(presetId, name, this.presets()), name, modified: false });
    if (this.services.params) this.services.activePreset.recompute(this.services.params.current());
    await this.settings.loadOversampling();
    await this.services.params?.gainLink.reload();
  }

  async apply(id: string): Promise<void> {
    const preset = this.presets().find((candidate) => candidate.id === id);
    const params = this.services.params;
    if (!preset || !params) return;
    const auto = this.autoZarn.get() && preset.origin === "factory";
    const name = preset.origin === "user" ? preset.name : "";
    this.services.activePreset.active.set({ presetId: preset.id, name, modified: false });
    // A failure to record the active preset is shown; the sound still loads.
    this.services.device.product("kestrane.set_active_preset", { preset_id: preset.id, name }).catch((error) => this.report(error));
    const release = params.showValuesToSend({ ...preset.values, ...(auto ? { inputGain: 0 } : {}) });
    try {
      if (auto) await params.sendValue("inputGain", 0);
      await this.settings.changeOversampling({ mode: preset.oversampling.mode, adaa_enabled: preset.oversampling.adaa_enabled });
      for (const key of auto ? SEND_ORDER : (["inputGain", ...SEND_ORDER] as ParamKey[])) await params.sendValue(key, preset.values[key]);
    } finally {
      release();
    }
    if (auto && this.zarn && !this.zarn.start(preset.zarnAdjustTargetReductionDb, preset.values)) {
      params.setValues({ inputGain: preset.values.inputGain }, false);
      await params.sendValue("inputGain", preset.values.inputGain);
    }
  }

  step(direction: "next" | "previous"): Promise<void> {
    const target = stepTarget(this.presets(), this.services.activePreset.active.get().presetId, direction);
    return target ? this.apply(target.id) : Promise.resolve();
  }

  private currentDeviceValues(): UserPresetRecord["values"] | null {
    const params = this.services.params;
    if (!params) return null;
    return deviceValues(params.current(), this.settings.oversampling.get());
  }

  async saveAsNew(name: string): Promise<void> {
    try {
      const values = this.currentDeviceValues();
      if (!values) return;
      const reply = await this.services.device.product<{ id?: unknown; presets?: unknown }>("kestrane.save_user_preset", { name, values });
      this.users.set(userPresetsFromDevice(reply?.presets));
      if (typeof reply?.id === "string") this.services.activePreset.active.set({ presetId: reply.id, name, modified: false });
    } catch (error) {
      this.report(error);
    }
  }

  async overwrite(id: string): Promise<void> {
    try {
      const values = this.currentDeviceValues();
      if (!values) return;
      const reply = await this.services.device.product("kestrane.overwrite_user_preset", { preset_id: id, values });
      this.users.set(userPresetsFromDevice(listOf(reply)));
      const preset = this.users.get().find((candidate) => candidate.id === id);
      this.services.activePreset.active.set({ presetId: id, name: preset?.name ?? "", modified: false });
    } catch (error) {
      this.report(error);
    }
  }

  async rename(id: string, name: string): Promise<void> {
    try {
      const reply = await this.services.device.product("kestrane.rename_user_preset", { preset_id: id, name });
      this.users.set(userPresetsFromDevice(listOf(reply)));
      const active = this.services.activePreset.active.get();
      if (active.presetId === id) this.services.activePreset.active.set({ ...active, name });
    } catch (error) {
      this.report(error);
    }
  }

  async remove(id: string): Promise<void> {
    try {
      const reply = await this.services.device.product("kestrane.delete_user_preset", { preset_id: id });
      this.replaceUsers(listOf(reply));
    } catch (error) {
      this.report(error);
    }
  }
}

// A reply that is the list itself or carries it as `presets`.
function listOf(reply: unknown): unknown {
  return isObject(reply) && Array.isArray(reply.presets) ? reply.presets : reply;
}

const controllers = new WeakMap<EditorServices, PresetController>();

export function presetsFor(services: EditorServices): PresetController {
  let controller = controllers.get(services);
  if (!controller) {
    controller = new PresetController(services);
    controllers.set(services, controller);
  }
  return controller;
}

// What the editor start calls.
export function loadAutoZarnOption(services: EditorServices): Promise<void> {
  return presetsFor(services).loadAutoZarn();
}

export async function listUserPresets(services: EditorServices): Promise<unknown[]> {
  await presetsFor(services).refreshCatalog();
  return [...presetsFor(services).users.get()];
}

export function readActivePreset(services: EditorServices): Promise<void> {
  return presetsFor(services).readActive();
}

export { PARAM_KEYS };
