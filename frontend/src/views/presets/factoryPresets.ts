// The ten factory presets the page carries. Values are written in display units and parsed
// when the page loads, so a typo fails loudly instead of loading a wrong sound.
import type { Language } from "../../i18n/languages";
import { fromDisplay, type ParamValues } from "../../model/params";

export type OversamplingMode = "off" | "balanced" | "quality";

export interface PresetOversampling {
  mode: OversamplingMode;
  adaa_enabled: boolean;
}

export interface Preset {
  id: string;
  name: string;
  tags: string[];
  origin: "factory" | "user";
  description: Partial<Record<Language, string[]>>;
  targetGainReduction: Partial<Record<Language, string>>;
  zarnAdjustTargetReductionDb: number;
  values: ParamValues;
  oversampling: PresetOversampling;
}

const NUMBER = String.raw`\s*([+-]?(?:\d+(?:\.\d*)?|\.\d+))\s*`;

export function parseDb(literal: string): number {
  const match = new RegExp(`^${NUMBER}dB$`, "i").exec(literal);
  if (!match) throw new Error(`Invalid dB literal: "${literal}"`);
  return Number(match[1]);
}

export function parsePercent(literal: string): number {
  const match = new RegExp(`^${NUMBER}%$`).exec(literal);
  if (!match) throw new Error(`Invalid percent literal: "${literal}"`);
  return Number(match[1]);
}

type Row = [id: string, name: string, tags: string[], zarn: number, input: string, output: string, saturation: string, threshold: string, dryWet: string, mode: OversamplingMode, adaa: boolean, gr: [number, number] | null];

const ROWS: Row[] = [
  ["initial-state", "Init", [], 0, "0 dB", "0 dB", "0 dB", "-3 dB", "100 %", "balanced", true, null],
  ["gentle-peak-shave", "Gentle Peak Shave", ["Master", "Mix Bus", "Transparent"], 2, "+2 dB", "-6 dB", "3 dB", "-12 dB", "100 %", "quality", true, [1, 3]],
  ["drum-punch", "Drum Bus Punch", ["Drums", "Punchy"], 6, "+4 dB", "-4.5 dB", "5 dB", "-9 dB", "50 %", "balanced", true, [5, 7]],
  ["club-kick-impact", "Club Kick Impact", ["Drums", "Punchy"], 4.5, "+12 dB", "-4 dB", "2 dB", "-4 dB", "100 %", "balanced", true, [3, 6]],
  ["snare-zarn", "Snare Zarn", ["Drums", "Punchy"], 7, "+12 dB", "-6 dB", "4 dB", "-6 dB", "70 %", "balanced", true, [6, 8]],
  ["bass-fattener", "Bass Fattener", ["Bass", "Synth", "Warm"], 4, "+10 dB", "-1 dB", "4.5 dB", "-15 dB", "35 %", "balanced", true, [4, 6]],
  ["vocal-smoother", "Vocal Smoother", ["Vocal", "Transparent"], 2, "+3 dB", "-6 dB", "4 dB", "-24 dB", "80 %", "balanced", true, [1, 3]],
  ["pre-comp-tamer", "Pre-Comp Tamer", ["Vocal", "Guitar", "Synth", "Transparent"], 2.5, "+3 dB", "-6 dB", "4 dB", "-18 dB", "100 %", "balanced", true, [1, 4]],
  ["hard-slam", "Hard Slam", ["Drums", "Synth", "Aggressive"], 12, "+18 dB", "-4.5 dB", "1 dB", "-3 dB", "50 %", "balanced", true, [8, 12]],
  ["master-safety", "Master Safety", ["Master", "Transparent"], 0, "0 dB", "-0.1 dB", "0 dB", "0 dB", "100 %", "off", false, [0, 1]],
];

const TARGET_GR: Record<Language, string> = {
  en: "Target GR: {from} dB to −{to} dB",
  ja: "目標GR: {from} dB〜−{to} dB",
  de: "Ziel-GR: {from} dB bis −{to} dB",
  fr: "GR cible : {from} dB à −{to} dB",
  es: "GR objetivo: {from} dB a −{to} dB",
  "zh-Hans": "目标增益衰减：{from} dB 至 −{to} dB",
};

// One paragraph per preset and language: what it is for and how it is set up.
const DESCRIPTIONS: Record<string, Record<Language, string>> = {
  "initial-state": {
    en: "The initial state of Kestrane.",
    ja: "Kestrane の初期状態です。",
    de: "Der Ausgangszustand von Kestrane.",
    fr: "L’état initial de Kestrane.",
    es: "El estado inicial de Kestrane.",
    "zh-Hans": "Kestrane 的初始状态。",
  },
  "gentle-peak-shave": {
    en: "Shaves the occasional peak off a master or mix bus. A low threshold with moderate saturation rounds transients gently; the output is trimmed to keep the level matched.",
    ja: "マスターやミックスバスのたまに出るピークを削ります。低めのスレッショルドと控えめなサチュレーションでトランジェントを穏やかに丸め、出力を下げて音量をそろえます。",
    de: "Nimmt gelegentliche Spitzen auf Master oder Mix-Bus weg. Eine niedrige Schwelle mit mäßiger Sättigung rundet Transienten sanft ab; der Ausgang gleicht den Pegel aus.",
    fr: "Rabote les crêtes occasionnelles d’un master ou d’un bus de mixage. Un seuil bas et une saturation modérée arrondissent doucement les transitoires ; la sortie compense le niveau.",
    es: "Recorta los picos ocasionales de un máster o bus de mezcla. Un umbral bajo con saturación moderada redondea los transitorios; la salida compensa el nivel.",
    "zh-Hans": "削去母线或混音总线上偶发的峰值。较低的阈值配合适度饱和，温和地圆滑瞬态；输出增益用于匹配音量。",
  },
  "drum-punch": {
    en: "Adds weight and density to a drum bus. The clipped signal is blended half and half with the dry drums, so the attack stays while the body grows.",
    ja: "ドラムバスに重さと密度を加えます。クリップした音をドライのドラムと半々で混ぜるので、アタックを残したまま胴鳴りが太くなります。",
    de: "Gibt einem Drum-Bus Gewicht und Dichte. Das geclippte Signal wird zur Hälfte mit den trockenen Drums gemischt, so bleibt der Anschlag und der Körper wächst.",
    fr: "Donne du poids et de la densité à un bus de batterie. Le signal écrêté est mélangé à moitié avec la batterie sèche : l’attaque reste, le corps grossit.",
    es: "Añade peso y densidad a un bus de batería. La señal recortada se mezcla a partes iguales con la seca, así se conserva el ataque y crece el cuerpo.",
    "zh-Hans": "为鼓总线增加分量与密度。削波信号与干声各半混合，保留起音的同时让鼓体更饱满。",
  },
  "club-kick-impact": {
    en: "Drives a kick hard into a high threshold for a loud, solid hit that cuts through a club mix.",
    ja: "キックを高いスレッショルドに強く突っ込み、クラブミックスでも抜ける大きく硬いアタックを作ります。",
    de: "Fährt eine Kick kräftig gegen eine hohe Schwelle – für einen lauten, festen Schlag, der sich im Club-Mix durchsetzt.",
    fr: "Pousse fort une grosse caisse vers un seuil élevé pour un impact puissant et ferme qui perce dans un mix club.",
    es: "Empuja el bombo con fuerza hacia un umbral alto para un golpe sonoro y firme que atraviesa una mezcla de club.",
    "zh-Hans": "将底鼓强力推向较高的阈值，获得响亮、扎实、能穿透俱乐部混音的冲击。",
  },
  "snare-zarn": {
    en: "Flattens the snare's first peak and brings up its ring. Most of the signal is clipped, with a little dry snare kept for the snap.",
    ja: "スネアの最初のピークを抑えて余韻を持ち上げます。大部分をクリップし、少しだけドライを残してスナップ感を保ちます。",
    de: "Glättet die erste Spitze der Snare und hebt ihren Nachklang an. Der Großteil wird geclippt, etwas trockene Snare bleibt für den Knall.",
    fr: "Aplatit la première crête de la caisse claire et fait ressortir sa résonance. L’essentiel est écrêté, un peu de signal sec garde le claquant.",
    es: "Aplana el primer pico de la caja y realza su resonancia. Casi toda la señal se recorta, con algo de caja seca para el chasquido.",
    "zh-Hans": "压平军鼓的第一个峰值并提升余音。大部分信号被削波，保留少量干声以保持清脆感。",
  },
  "bass-fattener": {
    en: "Thickens bass and synths with soft saturation from a low threshold, mixed in parallel so the low end stays clean.",
    ja: "低いスレッショルドからのソフトなサチュレーションでベースやシンセを太くします。パラレルで混ぜるため低域はクリーンなままです。",
    de: "Verdichtet Bass und Synths mit weicher Sättigung ab einer niedrigen Schwelle, parallel gemischt, damit der Tiefbass sauber bleibt.",
    fr: "Épaissit basses et synthés par une saturation douce dès un seuil bas, mélangée en parallèle pour garder le grave propre.",
    es: "Engorda bajos y sintetizadores con saturación suave desde un umbral bajo, mezclada en paralelo para mantener limpios los graves.",
    "zh-Hans": "从较低阈值开始的柔和饱和让贝斯与合成器更厚实，并行混合以保持低频干净。",
  },
  "vocal-smoother": {
    en: "Evens out vocal peaks with the lowest threshold and gentle saturation, leaving some dry voice for natural detail.",
    ja: "最も低いスレッショルドと穏やかなサチュレーションでボーカルのピークをならし、ドライを少し残して自然な質感を保ちます。",
    de: "Gleicht Gesangsspitzen mit der niedrigsten Schwelle und sanfter Sättigung aus; etwas trockene Stimme bewahrt natürliche Details.",
    fr: "Égalise les crêtes de la voix avec le seuil le plus bas et une saturation douce, en gardant un peu de voix sèche pour le naturel.",
    es: "Iguala los picos de la voz con el umbral más bajo y una saturación suave, dejando algo de voz seca para un detalle natural.",
    "zh-Hans": "以最低阈值和柔和饱和平滑人声峰值，保留少量干声以维持自然细节。",
  },
  "pre-comp-tamer": {
    en: "Catches fast peaks before a compressor, so the compressor can work on the body of the sound instead of reacting to transients.",
    ja: "コンプレッサーの前で速いピークを捉え、コンプがトランジェントに反応せず音の本体に働けるようにします。",
    de: "Fängt schnelle Spitzen vor einem Kompressor ab, damit dieser am Klangkörper arbeitet statt auf Transienten zu reagieren.",
    fr: "Attrape les crêtes rapides avant un compresseur, qui peut alors travailler sur le corps du son au lieu de réagir aux transitoires.",
    es: "Atrapa los picos rápidos antes de un compresor, para que este trabaje sobre el cuerpo del sonido y no sobre los transitorios.",
    "zh-Hans": "在压缩器之前捕捉快速峰值，让压缩器作用于声音主体而不是对瞬态做出反应。",
  },
  "hard-slam": {
    en: "Slams the input into near-hard clipping for an aggressive, dense sound, blended half and half with the dry signal.",
    ja: "入力をほぼハードクリップに叩き込み、攻撃的で密度の高いサウンドにします。ドライと半々で混ぜます。",
    de: "Treibt den Eingang fast ins harte Clipping für einen aggressiven, dichten Klang, zur Hälfte mit dem trockenen Signal gemischt.",
    fr: "Écrase l’entrée presque en écrêtage dur pour un son agressif et dense, mélangé à moitié avec le signal sec.",
    es: "Lleva la entrada casi al recorte duro para un sonido agresivo y denso, mezclado a partes iguales con la señal seca.",
    "zh-Hans": "将输入猛推至接近硬削波，获得激进而密集的声音，与干声各半混合。",
  },
  "master-safety": {
    en: "A transparent ceiling for the master: hard clipping at 0 dBFS and a trim of 0.1 dB, with oversampling off for zero latency.",
    ja: "マスター用の透明な天井です。0 dBFS でハードクリップし、0.1 dB 下げます。レイテンシーをなくすためオーバーサンプリングはオフです。",
    de: "Eine transparente Obergrenze für den Master: hartes Clipping bei 0 dBFS und 0,1 dB Absenkung, Oversampling aus für null Latenz.",
    fr: "Un plafond transparent pour le master : écrêtage dur à 0 dBFS et 0,1 dB d’atténuation, suréchantillonnage désactivé pour une latence nulle.",
    es: "Un techo transparente para el máster: recorte duro a 0 dBFS y 0,1 dB de atenuación, sin sobremuestreo para latencia cero.",
    "zh-Hans": "母线的透明上限：0 dBFS 硬削波并降低 0.1 dB，关闭过采样以实现零延迟。",
  },
};

const LANGUAGES: Language[] = ["en", "ja", "de", "fr", "es", "zh-Hans"];

function targetLines(gr: [number, number] | null): Partial<Record<Language, string>> {
  if (!gr) return {};
  const from = gr[0] === 0 ? "0" : `−${gr[0]}`;
  return Object.fromEntries(LANGUAGES.map((language) => [language, TARGET_GR[language].replace("{from}", from).replace("{to}", String(gr[1]))]));
}

export function buildFactoryPresets(rows: readonly Row[] = ROWS): Preset[] {
  return rows.map(([id, name, tags, zarn, input, output, saturation, threshold, dryWet, mode, adaa, gr]) => {
    const texts = DESCRIPTIONS[id];
    if (!texts?.en) throw new Error(`Preset description is missing: ${id}`);
    return {
      id,
      name,
      tags,
      origin: "factory",
      description: Object.fromEntries(Object.entries(texts).map(([language, paragraph]) => [language, [paragraph]])),
      targetGainReduction: targetLines(gr),
      zarnAdjustTargetReductionDb: zarn,
      values: {
        inputGain: fromDisplay("inputGain", parseDb(input)),
        outputGain: fromDisplay("outputGain", parseDb(output)),
        saturation: fromDisplay("saturation", parseDb(saturation)),
        threshold: fromDisplay("threshold", parseDb(threshold)),
        dryWet: fromDisplay("dryWet", parsePercent(dryWet)),
      },
      oversampling: { mode, adaa_enabled: adaa },
    };
  });
}

export const FACTORY_PRESETS: readonly Preset[] = buildFactoryPresets();

export function localized<T>(table: Partial<Record<Language, T>>, locale: Language): T | undefined {
  return table[locale] ?? table.en;
}
