// A fake device for the views' tests: a loud, clipping signal, a user preset store like the
// device's file, and the settings the views change.
import { FakeNative } from "./fakeNative.mjs";

export class LoudNative extends FakeNative {
  constructor(options = {}) {
    super(options);
    this.userPresets = [];
    this.nextPresetId = 1;
    this.active = { preset_id: "initial-state", name: "" };
    this.failActivePreset = options.failActivePreset ?? false;
    this.oversampling = { mode: "balanced", effective_factor: 4, filter_order: 8, adaa_enabled: true };
    this.settings.language = options.language ?? "system";
    this.peakDb = options.peakDb ?? -1;
    // null: the crash-reporting question is not answered yet (the page asks it at start).
    this.consent = options.consent === undefined ? true : options.consent;
    // The failure generate_support_file answers with, or none.
    this.supportFailure = options.supportFailure ?? null;
    this.supportFiles = 0;
  }

  // Puts a user preset into the store as the device's file would hold it; returns its id.
  addUserPreset(name) {
    const id = `user-${this.nextPresetId++}`;
    this.userPresets.push({
      id,
      name,
      values: { input_gain: 0.4, output_gain: 0.7, saturation: 0.3, threshold: 0.6, dry_wet: 0.8, oversampling_mode: "balanced", adaa_enabled: true },
    });
    return id;
  }

  device(command) {
    switch (command.type) {
      case "kestrane.list_user_presets":
        return this.userPresets;
      case "kestrane.save_user_preset": {
        const id = `user-${this.nextPresetId++}`;
        this.userPresets.push({ id, name: command.name, values: command.values });
        return { id, presets: this.userPresets };
      }
      case "kestrane.rename_user_preset":
        this.userPresets.find((preset) => preset.id === command.preset_id).name = command.name;
        return this.userPresets;
      case "kestrane.delete_user_preset":
        this.userPresets = this.userPresets.filter((preset) => preset.id !== command.preset_id);
        return this.userPresets;
      case "kestrane.get_active_preset":
        return this.active;
      case "kestrane.set_active_preset":
        if (this.failActivePreset) throw new Error("[INTERNAL] Active preset could not be stored");
        this.active = { preset_id: command.preset_id, name: command.name };
        return this.active;
      case "kestrane.get_oversampling":
      case "kestrane.set_oversampling": {
        if (command.mode) this.oversampling.mode = command.mode;
        if (typeof command.adaa_enabled === "boolean") this.oversampling.adaa_enabled = command.adaa_enabled;
        this.oversampling.effective_factor = { off: 1, balanced: 4, quality: 16 }[this.oversampling.mode];
        const base = super.device({ type: "kestrane.get_oversampling" });
        return { ...base, state: { ...this.oversampling } };
      }
      case "kestrane.set_hover_help":
        this.settings.hover_help = command.hover_help;
        return command.hover_help;
      case "kestrane.set_frame_rate":
        this.settings.frame_rate = command.frame_rate;
        return command.frame_rate;
      case "kestrane.set_preset_change_zarn_adjust_settings":
        this.settings.auto_zarn = command.preset_change_zarn_adjust_enabled;
        return null;
      case "kestrane.get_preset_change_zarn_adjust":
        return { preset_change_zarn_adjust_enabled: this.settings.auto_zarn ?? true };
      case "kestrane.get_diagnostic_settings":
        return { crash_reporting_consent: this.consent };
      case "kestrane.set_diagnostic_settings":
        this.consent = command.crash_reporting_consent;
        return { crash_reporting_consent: this.consent };
      case "kestrane.generate_support_file":
        this.supportFiles += 1;
        if (this.supportFailure) throw new Error(this.supportFailure);
        return null;
      default:
        return super.device(command);
    }
  }

  frame() {
    const seq = this.telemetrySeq;
    const peak = this.peakDb;
    const level = (db) => ({ peak_db: db, rms_db: db - 5, max_peak_db: 0.4, max_rms_db: db - 5, over_dbfs: true });
    const buckets = (channel) =>
      Array.from({ length: 4 }, (_, i) => {
        const index = seq * 4 + i;
        return { bucket_index: index, original_db: peak - 10 + 9 * Math.abs(Math.sin((index + channel * 3) / 7)) + (index % 9 === 0 ? 4 : 0) };
      });
    return {
      seq,
      sample_rate: 48000,
      processing: { state: "active", session_id: 1 },
      input: { channels: [{ name: "L", peak_db: peak }, { name: "R", peak_db: peak - 1 }] },
      output: { channels: [{ name: "L", ...level(-0.5) }, { name: "R", ...level(-1.5) }] },
      clip_trace: { bucket_hz: 120, channels: [buckets(0), buckets(1)] },
      curve_params: { saturation_db: 4, threshold_db: -9 },
      curve_marker: { input_peak_db: peak },
    };
  }
}

