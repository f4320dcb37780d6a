// The figures the user guide states, in one place. What the page itself holds (parameter ranges,
// presets, Zarn Adjust's numbers, the meters' and the plot's ranges) comes from the page's own
// modules, so that the guide follows them; the rest belongs to the clipper, which the page has no
// table of, and is written here with how it was found.
import { PARAM_SPECS, toDisplay } from "../src/model/params";
import { GR_SCALE } from "../src/views/meters/meterStore";
import { ZOOM_RANGES } from "../src/views/plot/plotGeometry";
import { FACTORY_PRESETS, type OversamplingMode, type Preset } from "../src/views/presets/factoryPresets";
import { SHOWN_BUCKETS, TRACE_BUCKET_HZ } from "../src/views/waveform/waveformModel";
import { TOO_QUIET_DB, USER_PRESET_TARGET_DB, WINDOW_MS, ZARN_TARGETS } from "../src/views/zarn/zarnTargets";

function preset(id: string): Preset {
  const found = FACTORY_PRESETS.find((candidate) => candidate.id === id);
  if (!found) throw new Error(`no factory preset ${id}`);
  return found;
}

function presetFacts(id: string) {
  const { name, values, oversampling, zarnAdjustTargetReductionDb } = preset(id);
  const db = (key: "inputGain" | "outputGain" | "saturation" | "threshold" | "dryWet") => Math.round(toDisplay(key, values[key]) * 10) / 10;
  return {
    name,
    target: zarnAdjustTargetReductionDb,
    inputGain: db("inputGain"),
    outputGain: db("outputGain"),
    saturation: db("saturation"),
    threshold: db("threshold"),
    dryWet: db("dryWet"),
    mode: oversampling.mode,
    adaa: oversampling.adaa_enabled,
  };
}

// The device's oversampling choices as the settings list shows them in every language (the
// plug-in's tests check the guide against its own table, and against its default for a new
// instance, FACTS.newInstance).
export const MODE_LABELS: Record<OversamplingMode, string> = { off: "OFF (1x)", balanced: "BALANCED (4x)", quality: "QUALITY (16x)" };

// First-order ADAA of the curve's straight part is the mean of two neighbouring samples: a
// response of cos(pi f / fs) and half a sample of delay; mixed half and half with the dry signal
// (no delay at 1x), |0.5 + 0.5 e^(-j pi f/fs) cos(pi f/fs)|. The clipper's tests measure both.
function adaaDb(hz: number, rate: number, dryWet = 1): number {
  const theta = (Math.PI * hz) / rate;
  const wet = Math.cos(theta);
  const re = 1 - dryWet + dryWet * wet * Math.cos(theta);
  const im = -dryWet * wet * Math.sin(theta);
  return 20 * Math.log10(Math.hypot(re, im));
}

const round = (value: number, step: number) => Number((Math.round(value / step) * step).toFixed(6));

const range = (key: keyof typeof PARAM_SPECS) => ({ min: PARAM_SPECS[key].min, max: PARAM_SPECS[key].max });

export const FACTS = {
  params: {
    inputGain: range("inputGain"),
    outputGain: range("outputGain"),
    saturation: range("saturation"),
    threshold: range("threshold"),
    dryWet: range("dryWet"),
  },
  zoom: { widest: ZOOM_RANGES[0], narrowest: ZOOM_RANGES[ZOOM_RANGES.length - 1]! },
  waveformSeconds: SHOWN_BUCKETS / TRACE_BUCKET_HZ,
  grScale: GR_SCALE,
  zarn: {
    windowSeconds: WINDOW_MS / 1000,
    tooQuietDb: TOO_QUIET_DB,
    userPresetTargetDb: USER_PRESET_TARGET_DB,
    targets: ZARN_TARGETS,
  },
  newInstance: { mode: "balanced" as OversamplingMode, adaa: false },
  init: presetFacts("initial-state"),
  masterSafety: presetFacts("master-safety"),
  // Zarn Adjust with a 0 dB target on a track peaking at -3 dBFS: Input Gain +3 dB.
  autoZarnExample: { peakDb: -3, inputGainDb: 0 - 0 - -3 },
  // Typing 6 dB of Saturation at a Threshold of -3 dB moves Threshold to -6 dB.
  couplingExample: { saturationDb: 6, thresholdDb: -3 },
  rates: { common: [44.1, 48], high: 88.2 },
  adaa: {
    rateKhz: 48,
    highs: [10, 20].map((khz) => ({ khz, db: round(adaaDb(khz, 48), 1), mixedDb: round(adaaDb(khz, 48, 0.5), 0.1) })),
    halfMix: 50,
    // At 4x and 16x ADAA's half sample is one of the raised rate: 1/8 or 1/32 of a session sample,
    // and mixed half and half with the dry signal it changes the response by less than 0.5 dB
    // below 20 kHz at 48 kHz (-0.35 dB at 20 kHz at 4x).
    raisedRateFractions: [8, 32],
    raisedRateMixDb: 0.5,
  },
  // Group delay of the half-band filters (order 8, the one the editor uses) at 1 kHz, in samples
  // at the session's rate, as the oversampler's test measures it: 4.44 at 4x, 5.55 at 16x.
  filterDelay: { balanced: 4.4, quality: 5.5, ms: 0.1 },
  // Output peaks at BALANCED (4x) with the Init curve and ADAA off, measured with the processor
  // (4 s of each signal at 48 kHz, the first 100 ms left out): a 1 kHz and a 5 kHz tone peaking at
  // +6 dBFS give +0.2 and +1.7 dBFS; noise with an RMS of -6 to 0 dBFS (heavily clipped) +5 to
  // +8 dBFS; uniform noise peaking at 0 dBFS, which the curve never clips, +6.2 dBFS.
  overshoot: {
    tones: [
      { khz: 1, db: 0.2 },
      { khz: 5, db: 2 },
    ],
    denseDb: [5, 8],
    unclippedNoiseDb: 6,
  },
} as const;
