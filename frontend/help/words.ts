// The editor's own words for what the user guide names: control labels, buttons, menu items,
// settings and on/off, taken from the editor's text tables so that the guide and the editor
// cannot say different things; and the number format of each language.
import type { Language } from "../src/i18n/languages";
import { common, controls, meters, plotTexts, presetTexts, settingsTexts } from "../src/i18n/tables";
import { text, type TextTable } from "../src/i18n/text";
import type { OversamplingMode } from "../src/views/presets/factoryPresets";
import { ZARN_TARGETS } from "../src/views/zarn/zarnTargets";
import { FACTS, MODE_LABELS } from "./facts";

export interface Words {
  inputGain: string;
  outputGain: string;
  saturation: string;
  threshold: string;
  dryWet: string;
  gainLink: string;
  controlsBar: string;
  zoomIn: string;
  zoomOut: string;
  max: string;
  zarn: string;
  // The Zarn menu's items as the menu shows them: label and "-n dB GR".
  targets: string[];
  tooQuiet: string;
  autoZarn: string;
  autoZarnSetting: string;
  factory: string;
  user: string;
  load: string;
  saveCurrent: string;
  update: string;
  rename: string;
  delete: string;
  adaa: string;
  oversampling: string;
  frameRate: string;
  hoverHelp: string;
  language: string;
  consent: string;
  supportFile: string;
  on: string;
  off: string;
  mode: Record<OversamplingMode, string>;
  init: string;
  masterSafety: string;
}

export function guideWords(language: Language): Words {
  const t = <K extends string>(table: TextTable<K>, key: K, values?: Record<string, string | number>) =>
    text(table, language, key, values);
  return {
    inputGain: t(controls, "inputGainLabel"),
    outputGain: t(controls, "outputGainLabel"),
    saturation: t(controls, "saturationLabel"),
    threshold: t(controls, "thresholdLabel"),
    dryWet: t(controls, "dryWetLabel"),
    gainLink: t(controls, "gainLink"),
    controlsBar: t(controls, "controls"),
    zoomIn: t(plotTexts, "zoomIn"),
    zoomOut: t(plotTexts, "zoomOut"),
    max: t(meters, "max"),
    zarn: t(presetTexts, "zarn"),
    targets: ZARN_TARGETS.map(({ key, db }) => `${t(presetTexts, key)} (${t(presetTexts, "grTarget", { n: db })})`),
    tooQuiet: t(presetTexts, "tooQuiet"),
    autoZarn: t(presetTexts, "autoZarn"),
    autoZarnSetting: t(settingsTexts, "autoZarn"),
    factory: t(common, "factory"),
    user: t(common, "user"),
    load: t(common, "load"),
    saveCurrent: t(common, "saveCurrent"),
    update: t(common, "update"),
    rename: t(common, "rename"),
    delete: t(common, "delete"),
    adaa: t(settingsTexts, "adaa"),
    oversampling: t(settingsTexts, "oversampling"),
    frameRate: t(settingsTexts, "frameRate"),
    hoverHelp: t(common, "hoverHelp"),
    language: t(common, "language"),
    consent: t(settingsTexts, "consent"),
    supportFile: t(settingsTexts, "supportFile"),
    on: t(common, "on"),
    off: t(common, "off"),
    mode: MODE_LABELS,
    init: FACTS.init.name,
    masterSafety: FACTS.masterSafety.name,
  };
}

export interface Format {
  // A number as the language writes it: decimal comma in German, French and Spanish; "+" with
  // `sign` for positive values; a fixed number of decimals with `decimals`.
  n(value: number, options?: { sign?: boolean; decimals?: number }): string;
  // A label of the editor quoted as the language quotes.
  q(label: string): string;
}

const QUOTES: Record<Language, [string, string]> = {
  en: ["“", "”"],
  ja: ["「", "」"],
  de: ["„", "“"],
  fr: ["«\u00a0", "\u00a0»"],
  es: ["«", "»"],
  "zh-Hans": ["“", "”"],
};

export function guideFormat(language: Language): Format {
  const comma = language === "de" || language === "fr" || language === "es";
  const [open, close] = QUOTES[language];
  return {
    n(value, { sign = false, decimals } = {}) {
      const digits = decimals === undefined ? String(Math.abs(value)) : Math.abs(value).toFixed(decimals);
      const prefix = value < 0 ? "-" : sign && value > 0 ? "+" : "";
      return prefix + (comma ? digits.replace(".", ",") : digits);
    },
    q: (label) => `${open}${label}${close}`,
  };
}
