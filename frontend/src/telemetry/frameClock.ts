// Paces animations at the page-wide target rate (30 or 60 frames per second) whatever the
// display's refresh rate: the display rate is measured from 32 frame intervals and the
// callback runs on every d-th animation frame.
export type FrameRate = 30 | 60;

export interface AnimationFrames {
  request(callback: (time: number) => void): number;
  cancel(handle: number): void;
}

const browserFrames: AnimationFrames = {
  request: (callback) => requestAnimationFrame(callback),
  cancel: (handle) => cancelAnimationFrame(handle),
};

const SAMPLE_COUNT = 32;
const TRIM = 4;
const MAX_INTERVAL_MS = 100;

let targetRate: FrameRate = 30;
const liveClocks = new Set<FrameClock>();

export function getFrameRate(): FrameRate {
  return targetRate;
}

export function setFrameRate(rate: FrameRate): void {
  if (rate !== 30 && rate !== 60) return;
  if (rate === targetRate) return;
  targetRate = rate;
  for (const clock of liveClocks) clock.retarget();
}

function divisorFor(measured: number, target: number): number {
  return Math.max(1, Math.round(measured / target));
}

export class FrameClock {
  private measuredRate = 60;
  private divisor = divisorFor(60, targetRate);
  private frameCounter = 0;
  private lastTime: number | null = null;
  private intervals: number[] = [];
  private measured = false;
  private forceNext = true;
  private handle: number | null = null;
  private disposed = false;

  constructor(
    private readonly callback: (time: number) => boolean | void,
    private readonly frames: AnimationFrames = browserFrames,
  ) {
    liveClocks.add(this);
  }

  get currentDivisor(): number {
    return this.divisor;
  }

  get currentMeasuredRate(): number {
    return this.measuredRate;
  }

  invalidate(): void {
    if (this.disposed || this.handle !== null) return;
    this.handle = this.frames.request(this.onFrame);
  }

  dispose(): void {
    this.disposed = true;
    liveClocks.delete(this);
    if (this.handle !== null) this.frames.cancel(this.handle);
    this.handle = null;
  }

  retarget(): void {
    this.divisor = divisorFor(this.measuredRate, targetRate);
    this.measured = false;
    this.intervals = [];
    this.forceNext = true;
    this.invalidate();
  }

  private readonly onFrame = (time: number): void => {
    this.handle = null;
    if (this.disposed) return;
    let force = this.forceNext;
    this.forceNext = false;
    if (this.lastTime !== null) {
      const interval = time - this.lastTime;
      if (interval > 0 && interval < MAX_INTERVAL_MS) {
        this.intervals.push(interval);
        if (this.intervals.length >= SAMPLE_COUNT) this.measure();
      } else {
        this.intervals = [];
        force = true;
      }
    }
    this.lastTime = time;
    this.frameCounter += 1;
    if (force || this.frameCounter % this.divisor === 0) {
      this.frameCounter = 0;
      if (this.callback(time) === false) {
        this.lastTime = null;
        this.intervals = [];
        return;
      }
    }
    this.handle = this.frames.request(this.onFrame);
  };

  private measure(): void {
    const sorted = [...this.intervals].sort((a, b) => a - b).slice(TRIM, SAMPLE_COUNT - TRIM);
    this.intervals = [];
    const mean = sorted.reduce((sum, value) => sum + value, 0) / sorted.length;
    const rate = 1000 / mean;
    this.measuredRate = rate;
    const next = divisorFor(rate, targetRate);
    const d = this.divisor;
    const target = targetRate;
    if (!this.measured || (next > d && rate >= (d + 0.5) * target + 3) || (next < d && rate < (d - 0.5) * target - 3)) {
      this.divisor = next;
    }
    this.measured = true;
  }
}
