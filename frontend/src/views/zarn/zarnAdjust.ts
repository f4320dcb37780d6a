// Zarn Adjust: from the loudest input peak of the last 4 seconds and a target gain reduction,
// proposes Input Gain, Saturation and Threshold that keep the curve's shape and land the peak
// at about the target reduction; the proposal glides in over 200 ms.
import type { EditorServices } from "../../app/editorContext";
import { getLocale } from "../../i18n/locale";
import { presetTexts } from "../../i18n/tables";
import { text } from "../../i18n/text";
import { clamp, fromDisplay, linkedGainStep, toDisplay, type ParamKey, type ParamValues } from "../../model/params";
import { frameInputPeakDb } from "../../telemetry/curve";
import { ANIMATION_MS, TOO_QUIET_DB, WINDOW_MS } from "./zarnTargets";

export interface Proposal {
  inputGainDb: number;
  saturationDb: number;
  thresholdDb: number;
}

// The back-calculation: never raises saturation, keeps the saturation/threshold ratio, and
// places the peak so the target reduction results.
export function proposeZarn(peakDb: number, targetDb: number, saturationDb: number, thresholdDb: number): Proposal {
  const ratio = -thresholdDb > 0 ? saturationDb / -thresholdDb : null;
  const s = clamp(Math.min(saturationDb, targetDb), 0, 12);
  const h = ratio !== null && ratio > 0 ? clamp(-(s / ratio), -24, 0) : thresholdDb;
  return { inputGainDb: clamp(targetDb - s - peakDb, -12, 36), saturationDb: s, thresholdDb: h };
}

export function smoothstep(u: number): number {
  return u * u * (3 - 2 * u);
}

export class PeakHistory {
  private entries: { receivedAt: number; peakDb: number }[] = [];

  add(now: number, peakDb: number): void {
    if (Number.isFinite(peakDb)) this.entries.push({ receivedAt: now, peakDb });
    this.prune(now);
  }

  prune(now: number): void {
    this.entries = this.entries.filter((entry) => entry.receivedAt >= now - WINDOW_MS);
  }

  peak(now: number): number {
    this.prune(now);
    return this.entries.reduce((peak, entry) => Math.max(peak, entry.peakDb), -120);
  }
}

export interface AnimationFrames {
  request(callback: (time: number) => void): number;
  cancel(handle: number): void;
  now(): number;
}

const browserFrames: AnimationFrames = {
  request: (callback) => requestAnimationFrame(callback),
  cancel: (handle) => cancelAnimationFrame(handle),
  now: () => performance.now(),
};

export class ZarnAdjust {
  readonly history = new PeakHistory();
  private running: { handle: number | null; complete: () => void } | null = null;
  private unsubscribe: (() => void) | null = null;

  constructor(
    private readonly services: EditorServices,
    private readonly frames: AnimationFrames = browserFrames,
  ) {}

  // Follows telemetry while the editor is mounted.
  attach(): () => void {
    const { telemetry } = this.services;
    this.unsubscribe = telemetry.subscribe(() => {
      const frame = telemetry.getCurrentFrame();
      if (frame) this.history.add(this.frames.now(), frameInputPeakDb(frame));
    });
    return () => {
      this.unsubscribe?.();
      this.cancel();
    };
  }

  // Returns false (and shows the notice) when the input was too quiet.
  start(targetDb: number, starting: ParamValues): boolean {
    const params = this.services.params;
    const peak = this.history.peak(this.frames.now());
    if (peak <= TOO_QUIET_DB) {
      this.services.notices.addNotice(text(presetTexts, getLocale(), "tooQuiet"));
      return false;
    }
    if (!params) return true;
    const current = params.current();
    const proposal = proposeZarn(peak, targetDb, toDisplay("saturation", current.saturation), toDisplay("threshold", current.threshold));
    this.apply(proposal, starting).catch((error) => this.services.reportError(error));
    return true;
  }

  cancel(): void {
    const running = this.running;
    this.running = null;
    if (running?.handle != null) this.frames.cancel(running.handle);
    running?.complete();
  }

  private apply(proposal: Proposal, starting: ParamValues): Promise<void> {
    const params = this.services.params;
    if (!params) return Promise.resolve();
    this.services.activePreset.markModified();
    this.cancel();
    const from = params.current();
    const target: ParamValues = {
      ...from,
      inputGain: fromDisplay("inputGain", proposal.inputGainDb),
      saturation: fromDisplay("saturation", proposal.saturationDb),
      threshold: fromDisplay("threshold", proposal.thresholdDb),
    };
    const keys: ParamKey[] = ["inputGain", "saturation", "threshold"];
    if (params.gainLink.linked.get()) {
      const step = linkedGainStep(starting.inputGain, starting.outputGain, target.inputGain);
      target.inputGain = step.inputGain;
      target.outputGain = step.outputGain;
      keys.push("outputGain");
    }
    params.setValues(Object.fromEntries(keys.map((key) => [key, from[key]])));
    this.services.device.product("kestrane.reset_telemetry_maxima").catch(() => {});
    return new Promise<void>((resolve, reject) => {
      const started = this.frames.now();
      const finish = () => {
        params.setValues(Object.fromEntries(keys.map((key) => [key, target[key]])));
        const sends = keys.reduce<Promise<unknown>>((chain, key) => chain.then(() => params.sendValue(key, target[key])), Promise.resolve());
        sends.then(() => resolve(), reject);
      };
      const running: { handle: number | null; complete: () => void } = { handle: null, complete: finish };
      this.running = running;
      const frame = () => {
        if (this.running !== running) return;
        const u = Math.min(1, (this.frames.now() - started) / ANIMATION_MS);
        if (u >= 1) {
          this.running = null;
          finish();
          return;
        }
        const eased = smoothstep(u);
        const step = Object.fromEntries(keys.map((key) => [key, from[key] + (target[key] - from[key]) * eased])) as Partial<ParamValues>;
        params.setValues(step);
        for (const key of keys) void params.queue.value(params.ids[key], step[key]!);
        running.handle = this.frames.request(frame);
      };
      running.handle = this.frames.request(frame);
    });
  }
}

// The button's own target: the active factory preset's, else 3 dB.
export function buttonTarget(presetTarget: number | undefined): number {
  return presetTarget ?? 3;
}
