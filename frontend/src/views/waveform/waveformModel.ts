// The clip waveform's data: per channel the newest 1440 analysed clip-trace buckets, and a sync
// anchor from which the bucket now being shown is predicted, so the view scrolls smoothly at
// the bucket rate between telemetry bursts.
import { analyzeClipPoint, frameCurveParams, type ClipPoint } from "../../telemetry/curve";
import { num, type ProcessingState, type TelemetryFrame } from "../../telemetry/frame";
import { ZOOM_RANGES } from "../plot/plotGeometry";

// The device's clip-trace rate (buckets per second), until a frame says otherwise; the view
// shows six seconds of it.
export const TRACE_BUCKET_HZ = 120;
export const SHOWN_BUCKETS = 720;
export const KEPT_BUCKETS = 1440;
export const ANCHOR_LAG = 6;
const AHEAD_LIMIT = 8;
const BEHIND_LIMIT = 30;
// A bucket whose bars all end at or below this level shows nothing at any zoom.
const SHOWN_ABOVE_DB = Math.min(...ZOOM_RANGES.map((range) => range.min));

export class WaveformModel {
  readonly channels: [Map<number, ClipPoint>, Map<number, ClipPoint>] = [new Map(), new Map()];
  anchor: { bucketIndex: number; receivedAtMs: number } | null = null;
  newest: number | null = null;
  sessionId = 0;
  periodMs = 1000 / TRACE_BUCKET_HZ;
  // The newest bucket that shows something, or null; and how often the data was cleared.
  shownIndex: number | null = null;
  clears = 0;

  predicted(now: number): number | null {
    if (!this.anchor) return null;
    return this.anchor.bucketIndex + Math.floor(Math.max(0, now - this.anchor.receivedAtMs) / this.periodMs);
  }

  private clear(): void {
    this.channels[0].clear();
    this.channels[1].clear();
    this.anchor = null;
    this.newest = null;
    this.shownIndex = null;
    this.clears += 1;
  }

  // A telemetry change; returns whether the view should redraw.
  update(frame: TelemetryFrame | null, status: ProcessingState, now: number): boolean {
    if (status !== "active" || frame === null) {
      this.clear();
      this.sessionId = frame === null ? 0 : num(frame.processing?.session_id, 0);
      return true;
    }
    const session = num(frame.processing?.session_id, 0);
    if (session !== this.sessionId) {
      this.clear();
      this.sessionId = session;
    }
    const traces = frame.clip_trace?.channels ?? [];
    const entries = [0, 1].map((channel) =>
      (traces[channel] ?? []).filter((bucket) => typeof bucket?.bucket_index === "number" && Number.isFinite(bucket.bucket_index)),
    );
    let frameNewest: number | null = null;
    for (const list of entries) for (const bucket of list) frameNewest = Math.max(frameNewest ?? -Infinity, bucket.bucket_index!);
    if (frameNewest === null) return false;
    const hz = num(frame.clip_trace?.bucket_hz, TRACE_BUCKET_HZ);
    if (hz > 0) this.periodMs = 1000 / hz;
    const params = frameCurveParams(frame);
    const oldest = frameNewest - KEPT_BUCKETS + 1;
    entries.forEach((list, channel) => {
      const map = this.channels[channel]!;
      for (const bucket of list) {
        const point = analyzeClipPoint(num(bucket.original_db, -120), params);
        map.set(bucket.bucket_index!, point);
        if (point.liftedDb > SHOWN_ABOVE_DB) this.shownIndex = Math.max(this.shownIndex ?? -Infinity, bucket.bucket_index!);
      }
      for (const index of map.keys()) if (index < oldest) map.delete(index);
    });
    this.newest = Math.max(this.newest ?? -Infinity, frameNewest);
    const predicted = this.predicted(now);
    if (predicted === null || predicted - this.newest > AHEAD_LIMIT || this.newest - predicted > BEHIND_LIMIT) {
      this.anchor = { bucketIndex: this.newest - ANCHOR_LAG, receivedAtMs: now };
    }
    return true;
  }

  // Whether no bucket from `index` on shows something.
  nothingShownFrom(index: number): boolean {
    return this.shownIndex === null || this.shownIndex < index;
  }

  // The index drawn at the right edge, or null when nothing is to be drawn.
  rightEdge(now: number): number | null {
    const predicted = this.predicted(now);
    if (predicted === null || this.newest === null) return null;
    return Math.min(predicted, this.newest);
  }

  // The point drawn for a bucket: the louder channel's, else whichever exists.
  pointAt(index: number): ClipPoint | undefined {
    const left = this.channels[0].get(index);
    const right = this.channels[1].get(index);
    if (left && right) return right.originalDb > left.originalDb ? right : left;
    return left ?? right;
  }
}

export interface BucketSlot {
  index: number;
  x: number;
  width: number;
}

// Layout of the shown buckets across the plot area: oldest left, right edge at the area's end.
export function bucketLayout(rightEdge: number, left: number, right: number, ratio: number): { step: number; barWidth: number; slots: (i: number) => BucketSlot } {
  const step = (right - left) / (SHOWN_BUCKETS - 1);
  const barWidth = Math.max(ratio, step + ratio);
  return {
    step,
    barWidth,
    slots: (i: number) => {
      const x = left + i * step;
      return { index: rightEdge - (SHOWN_BUCKETS - 1) + i, x: x - barWidth / 2, width: barWidth };
    },
  };
}
