// The native side of the editor, faked for browser tests: it answers the page's invoke
// messages the way the plug-in does (managed GUI commands, the standard "core." device
// commands, the product's "kestrane." commands, the window commands and page diagnostics)
// and feeds the page's channels. It talks to the page through the framework's real injected
// scripts: messages arrive through `window.ipc.postMessage`, answers are evaluated as
// `window.__ZEV_INTERNALS__.invoke[id](value)`, channel messages through `runCallback`.

const LAWS = {
  1: { name: "Input Gain", min: -12, max: 36, value: 0.25 },
  2: { name: "Output Gain", min: -36, max: 12, value: 0.75 },
  9: { name: "Bypass", choice: ["Off", "On"], value: 0 },
  7: { name: "Dry/Wet", percent: true, value: 1 },
  4: { name: "Saturation", min: 0, max: 12, value: 0 },
  5: { name: "Threshold", min: -24, max: 0, value: 0.875 },
};

function clamp01(value) {
  return Math.min(1, Math.max(0, value));
}

export class FakeNative {
  constructor({ dropParams = [], frameRate = 30 } = {}) {
    this.page = null;
    this.params = new Map(
      Object.entries(LAWS)
        .filter(([, law]) => !dropParams.includes(law.name))
        .map(([id, law]) => [Number(id), { ...law, id: Number(id), defaultValue: law.value }]),
    );
    this.log = []; // every command in order, with its arguments
    this.diagnostics = [];
    this.edits = []; // "begin 5", "value 5 0.5", "end 5"
    this.focusRequests = 0;
    this.channels = new Map(); // channel id -> next index
    this.deviceChannel = null;
    this.telemetrySeq = 0;
    this.settings = { frame_rate: frameRate, controls_visibility: "open", hover_help: "shown", gain_link: "independent" };
  }

  attach(page) {
    this.page = page;
  }

  text(param) {
    if (param.choice) return param.choice[param.value >= 0.5 ? 1 : 0];
    if (param.percent) return `${(100 * param.value).toFixed(0)} %`;
    return `${(param.min + (param.max - param.min) * param.value).toFixed(1)} dB`;
  }

  paramByName(name) {
    return [...this.params.values()].find((param) => param.name === name);
  }

  async receive(text) {
    let message;
    try {
      message = JSON.parse(text);
    } catch {
      return;
    }
    const { cmd, callback, error, inner } = message;
    this.log.push({ cmd, inner });
    let script;
    try {
      const result = await this.handle(cmd, inner ?? {});
      script = `window.__ZEV_INTERNALS__.invoke[${callback}](${JSON.stringify(result ?? null)})`;
    } catch (failure) {
      script = `window.__ZEV_INTERNALS__.invoke[${error}](new Error(${JSON.stringify(String(failure.message ?? failure))}))`;
    }
    await this.page?.evaluate(script).catch(() => undefined);
  }

  channelId(token) {
    const match = /^__CHANNEL__:(\d+)$/.exec(String(token));
    if (!match) throw new Error(`Invalid channel token: ${token}`);
    const id = Number(match[1]);
    this.channels.set(id, 0);
    return id;
  }

  async send(channelId, payload) {
    const index = this.channels.get(channelId);
    this.channels.set(channelId, index + 1);
    await this.page.evaluate(
      ([id, message]) => window.__ZEV_INTERNALS__.runCallback(id, message),
      [channelId, { message: payload, index }],
    );
  }

  async sendDeviceEvent(payload) {
    if (this.deviceChannel !== null) await this.send(this.deviceChannel, payload);
  }

  async handle(cmd, args) {
    switch (cmd) {
      case "kestrane.page_diagnostic":
        this.diagnostics.push(args);
        return null;
      case "get_plugin_info":
        return { plugin_name: "Kestrane" };
      case "get_frontend_runtime_context":
        return { os: "linux", pluginFormat: "unknown", hostFamily: "unknown", hostName: "test host", processName: "node" };
      case "subscribe_device_events":
        this.deviceChannel = this.channelId(args.channel);
        return null;
      case "subscribe_backend_errors":
        this.backendChannel = this.channelId(args.channel);
        return null;
      case "write_to_log":
        return null;
      case "focus_host_window":
        this.focusRequests += 1;
        return null;
      case "begin_gui_resize_drag":
      case "end_gui_resize_drag":
      case "apply_native_cursor":
        return null;
      case "request_gui_resize":
        return { ok: true, width: args.request.width, height: args.request.height };
      case "execute_device_command":
        return { ok: true, result: this.device(args.request.command) };
      default:
        throw new Error(`Command not found: ${cmd}`);
    }
  }

  param(command) {
    const param = this.params.get(command.param_id);
    if (!param) throw new Error(`[INVALID_ARGUMENT] Unknown parameter id: ${command.param_id}`);
    return param;
  }

  device(command) {
    const type = command.type;
    switch (type) {
      case "core.param.list":
        return {
          ok: true,
          params: [...this.params.values()].map((param) => ({
            param_id: param.id,
            display_name: param.name,
            value: param.value,
            default_value: param.defaultValue,
            text: this.text(param),
            step: 0,
            kind: param.choice ? "choice" : "numeric",
            options: param.choice ?? [],
          })),
        };
      case "core.param_edit.begin":
        this.edits.push(`begin ${this.param(command).id}`);
        return { ok: true };
      case "core.param_edit.end":
        this.edits.push(`end ${this.param(command).id}`);
        return { ok: true };
      case "core.param_edit.value": {
        const param = this.param(command);
        param.value = clamp01(command.value);
        this.edits.push(`value ${param.id} ${param.value}`);
        return { ok: true, value: param.value, text: this.text(param) };
      }
      case "kestrane.get_telemetry": {
        this.telemetrySeq += 1;
        return { visible: true, telemetry: this.frame() };
      }
      case "kestrane.get_frame_rate":
        return this.settings.frame_rate;
      case "kestrane.get_controls_visibility":
        return this.settings.controls_visibility;
      case "kestrane.set_controls_visibility":
        this.settings.controls_visibility = command.visibility;
        return command.visibility;
      case "kestrane.get_hover_help":
        return this.settings.hover_help;
      case "kestrane.get_gain_link":
        return this.settings.gain_link;
      case "kestrane.set_gain_link":
        this.settings.gain_link = command.mode;
        return command.mode;
      case "kestrane.get_diagnostic_settings":
        return { crash_reporting_consent: true };
      case "kestrane.get_preset_change_zarn_adjust":
        return { preset_change_zarn_adjust_enabled: true };
      case "kestrane.list_user_presets":
        return [];
      case "kestrane.get_active_preset":
        return { preset_id: "initial-state", name: "" };
      case "kestrane.get_oversampling":
        return {
          state: { mode: "balanced", effective_factor: 4, filter_order: 8, adaa_enabled: true },
          metadata: {
            modes: [
              { value: "off", label: "OFF (1x)" },
              { value: "balanced", label: "BALANCED (4x)" },
              { value: "quality", label: "QUALITY (16x)" },
            ],
            filter_orders: [6, 8, 10, 12],
            default_state: { mode: "balanced", effective_factor: 4, filter_order: 8, adaa_enabled: false },
          },
        };
      case "kestrane.get_language_settings":
        return { language: this.settings.language ?? "system", supported_languages: ["system", "en", "ja", "de", "fr", "es", "zh-Hans"] };
      case "kestrane.set_language_settings":
        this.settings.language = command.language;
        return null;
      case "kestrane.reset_telemetry_maxima":
      case "kestrane.open_help_document":
        return null;
      default:
        throw new Error(`[INVALID_ARGUMENT] Unsupported Kestrane device command: ${type}`);
    }
  }

  frame() {
    const seq = this.telemetrySeq;
    const level = (peak) => ({ peak_db: peak, rms_db: peak - 6, max_peak_db: peak, max_rms_db: peak - 6, over_dbfs: false });
    const buckets = (channel) =>
      Array.from({ length: 4 }, (_, i) => ({ bucket_index: seq * 4 + i, original_db: -9 + 6 * Math.sin((seq * 4 + i + channel) / 5) }));
    return {
      seq,
      sample_rate: 48000,
      processing: { state: "active", session_id: 1 },
      input: { ...level(-4), channels: [{ name: "L", ...level(-4) }, { name: "R", ...level(-5) }] },
      output: { ...level(-6), channels: [{ name: "L", ...level(-6) }, { name: "R", ...level(-7) }] },
      clip_trace: { bucket_hz: 120, channels: [buckets(0), buckets(1)] },
      curve_params: { saturation_db: 0, threshold_db: -3 },
      curve_marker: { input_peak_db: -4 },
    };
  }
}
