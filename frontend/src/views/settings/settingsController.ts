// Settings that are not parameters: oversampling and ADAA (per instance), and the machine-wide
// frame rate, hover help, language and crash-reporting consent. The editor start loads some
// of them; the settings panel shows and changes all of them.
import type { EditorServices } from "../../app/editorContext";
import { Store } from "../../app/store";
import { errorText } from "../../bridge/deviceCommands";
import { getLanguageSetting, setLanguage } from "../../i18n/locale";
import { isLanguageSetting, LANGUAGE_SETTINGS, type LanguageSetting } from "../../i18n/languages";
import { setFrameRate } from "../../telemetry/frameClock";

export interface OversamplingState {
  mode: string;
  effective_factor?: number;
  filter_order?: number;
  adaa_enabled: boolean;
}

export interface OversamplingMetadata {
  modes: { value: string; label: string }[];
  filter_orders?: number[];
}

function isObject(value: unknown): value is Record<string, unknown> {
  return value !== null && typeof value === "object" && !Array.isArray(value);
}

// A reply's state (its `state`, or the reply itself when it carries `mode`) and metadata.
export function unpackOversampling(reply: unknown): { state: OversamplingState | null; metadata: OversamplingMetadata | null } {
  if (!isObject(reply)) return { state: null, metadata: null };
  const rawState = isObject(reply.state) ? reply.state : typeof reply.mode === "string" ? reply : null;
  const state = rawState && typeof rawState.mode === "string" ? (rawState as unknown as OversamplingState) : null;
  const metadata = isObject(reply.metadata) && Array.isArray(reply.metadata.modes) ? (reply.metadata as unknown as OversamplingMetadata) : null;
  return { state, metadata };
}

export function failureDetail(error: unknown): string {
  if (typeof error === "string") return error;
  if (error instanceof Error) return error.message;
  if (isObject(error) && typeof error.message === "string") return error.message;
  try {
    return JSON.stringify(error) ?? "";
  } catch {
    return "";
  }
}

export class SettingsState {
  readonly oversampling = new Store<OversamplingState | null>(null);
  readonly metadata = new Store<OversamplingMetadata | null>(null);
  readonly oversamplingError = new Store<string | null>(null);
  readonly frameRate = new Store<30 | 60>(30);
  readonly frameRateWarning = new Store<string | null>(null);
  readonly hoverHelpWarning = new Store<string | null>(null);
  readonly language = new Store<LanguageSetting>(getLanguageSetting());
  readonly supportedLanguages = new Store<readonly LanguageSetting[]>(LANGUAGE_SETTINGS);
  readonly consent = new Store<boolean>(false);
  readonly consentUndecided = new Store<boolean>(false);
  private frameRatePending = false;
  private hoverHelpPending = false;

  constructor(private readonly services: EditorServices) {}

  async loadOversampling(keepError = false): Promise<void> {
    try {
      const { state, metadata } = unpackOversampling(await this.services.device.product("kestrane.get_oversampling"));
      if (!state) throw new Error("Oversampling state is unavailable");
      this.oversampling.set(state);
      if (metadata) this.metadata.set(metadata);
      if (!keepError) this.oversamplingError.set(null);
    } catch (error) {
      this.oversampling.set(null);
      if (!keepError) this.oversamplingError.set("Oversampling state is unavailable");
    }
  }

  async changeOversampling(change: { mode?: string; adaa_enabled?: boolean }): Promise<boolean> {
    try {
      const { state, metadata } = unpackOversampling(await this.services.device.product("kestrane.set_oversampling", change));
      if (!state) throw new Error("");
      this.oversampling.set(state);
      if (metadata) this.metadata.set(metadata);
      this.oversamplingError.set(null);
      return true;
    } catch (error) {
      const detail = failureDetail(error);
      this.oversamplingError.set(detail ? `Oversampling setting was not applied: ${detail}` : "Oversampling setting was not applied");
      await this.loadOversampling(true);
      return false;
    }
  }

  async loadFrameRate(): Promise<void> {
    try {
      const result = await this.services.device.product("kestrane.get_frame_rate");
      if (result === 30 || result === 60) {
        this.frameRate.set(result);
        setFrameRate(result);
      }
    } catch (error) {
      this.frameRateWarning.set(errorText(error));
    }
  }

  async changeFrameRate(rate: 30 | 60): Promise<void> {
    if (this.frameRatePending) return;
    this.frameRatePending = true;
    try {
      const result = await this.services.device.product("kestrane.set_frame_rate", { frame_rate: rate });
      if (result !== 30 && result !== 60) throw new Error("Invalid frame rate response");
      this.frameRate.set(result);
      setFrameRate(result);
      this.frameRateWarning.set(null);
    } catch (error) {
      this.frameRateWarning.set(errorText(error));
    } finally {
      this.frameRatePending = false;
    }
  }

  async changeHoverHelp(value: "shown" | "hidden"): Promise<void> {
    if (this.hoverHelpPending) return;
    this.hoverHelpPending = true;
    try {
      const result = await this.services.device.product("kestrane.set_hover_help", { hover_help: value });
      if (result !== "shown" && result !== "hidden") throw new Error("Invalid hover help response");
      this.services.hoverHelp.set(result);
      this.hoverHelpWarning.set(null);
    } catch (error) {
      this.hoverHelpWarning.set(errorText(error));
    } finally {
      this.hoverHelpPending = false;
    }
  }

  async loadLanguage(): Promise<void> {
    try {
      const result = await this.services.device.product<{ language?: unknown; supported_languages?: unknown }>("kestrane.get_language_settings");
      const supported = Array.isArray(result?.supported_languages) ? result.supported_languages.filter(isLanguageSetting) : [];
      if (supported.length > 0) this.supportedLanguages.set(supported);
      const language = isLanguageSetting(result?.language) ? result.language : "system";
      this.language.set(language);
      setLanguage(language);
    } catch (error) {
      this.services.reportError(error);
    }
  }

  // Applies at once, then saves; a failed save is reported and the language stays.
  async changeLanguage(language: LanguageSetting): Promise<void> {
    this.language.set(language);
    setLanguage(language);
    try {
      await this.services.device.product("kestrane.set_language_settings", { language });
    } catch (error) {
      this.services.reportError(error);
    }
  }

  async loadConsent(): Promise<void> {
    try {
      const result = await this.services.device.product<{ crash_reporting_consent?: unknown }>("kestrane.get_diagnostic_settings");
      const value = result?.crash_reporting_consent;
      this.consentUndecided.set(value !== true && value !== false);
      this.consent.set(value === true);
    } catch {
      // The prompt simply does not show.
    }
  }

  async changeConsent(value: boolean): Promise<void> {
    this.consent.set(value);
    this.consentUndecided.set(false);
    try {
      const result = await this.services.device.product<{ crash_reporting_consent?: unknown }>("kestrane.set_diagnostic_settings", { crash_reporting_consent: value });
      this.consent.set(result?.crash_reporting_consent === true);
    } catch (error) {
      this.services.reportError(error);
    }
  }

  generateSupportFile(): Promise<unknown> {
    return this.services.device.product("kestrane.generate_support_file");
  }
}

const states = new WeakMap<EditorServices, SettingsState>();

export function settingsFor(services: EditorServices): SettingsState {
  let state = states.get(services);
  if (!state) {
    state = new SettingsState(services);
    states.set(services, state);
  }
  return state;
}

// What the editor start calls.
export function loadDiagnosticSettings(services: EditorServices): Promise<void> {
  return settingsFor(services).loadConsent();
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
export function loadFrameRate(services: EditorServices): Promise<void> {
  return settingsFor(services).loadFrameRate();
}

export function loadOversampling(services: EditorServices): Promise<void> {
  return settingsFor(services).loadOversampling();
}
