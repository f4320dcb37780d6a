// The telemetry frame as the page reads it; every field may be missing in a reply.
export type ProcessingState = "active" | "bypassed" | "inactive";

export interface ChannelLevel {
  name?: string;
  peak_db?: number | null;
  rms_db?: number | null;
  max_peak_db?: number | null;
  max_rms_db?: number | null;
  over_dbfs?: boolean;
  clipped?: boolean;
}

export interface LevelTelemetry extends ChannelLevel {
  channels?: ChannelLevel[];
}

export interface ClipTraceBucket {
  bucket_index?: number;
  original_db?: number | null;
}

export interface TelemetryFrame {
  seq?: number;
  sample_rate?: number;
  processing?: { state?: ProcessingState | string; session_id?: number };
  input?: LevelTelemetry;
  output?: LevelTelemetry;
  clip_trace?: { bucket_hz?: number; channels?: ClipTraceBucket[][] };
  curve_params?: { saturation_db?: number | null; threshold_db?: number | null };
  curve_marker?: { input_peak_db?: number | null };
}

export interface TelemetryPollResult {
  visible?: boolean;
  telemetry?: TelemetryFrame | null;
}

// A number field with its default when absent or not a finite number.
export function num(value: unknown, fallback: number): number {
  return typeof value === "number" && Number.isFinite(value) ? value : fallback;
}

// Per-channel levels: the `channels` entries, or the record itself when it has none.
export function channelLevels(level: LevelTelemetry | undefined): ChannelLevel[] {
  if (!level) return [];
  return Array.isArray(level.channels) && level.channels.length > 0 ? level.channels : [level];
}
