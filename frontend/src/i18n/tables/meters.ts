// Output and gain-reduction meters.
import type { TextTable } from "../text";

export type MetersKey = "output" | "max" | "outputMeterHelp" | "grHelp" | "grMaxScaleHelp";

export const meters: TextTable<MetersKey> = {
  en: {
    output: "Output", max: "Max",
    outputMeterHelp: "Final output level with peak, RMS and peak hold. The readouts show the highest peak; red means the output went over 0 dBFS. Click: reset peak maxima and clip indicators.",
    grHelp: "GR (gain reduction): how much the clipper lowers the level. Yellow is soft clipping, red is hard clipping.",
    grMaxScaleHelp: "Upper display limit of the GR meter (1–36 dB).",
  },
  ja: {
    output: "出力", max: "最大",
    outputMeterHelp: "ピーク、RMS、ピークホールド付きの最終出力レベルです。数値は最大ピークを示し、赤は 0 dBFS を超えたことを示します。クリック: ピーク最大値とクリップ表示をリセット。",
    grHelp: "GR(ゲインリダクション): クリッパーがレベルを下げた量です。黄色はソフトクリップ、赤はハードクリップです。",
    grMaxScaleHelp: "GR メーターの表示上限(1–36 dB)。",
  },
  de: {
    output: "Ausgang", max: "Max",
    outputMeterHelp: "Endgültiger Ausgangspegel mit Spitze, RMS und Peak-Hold. Die Anzeigen zeigen die höchste Spitze; Rot bedeutet über 0 dBFS. Klick: Spitzenwerte und Clip-Anzeigen zurücksetzen.",
    grHelp: "GR (Gain Reduction): wie stark der Clipper den Pegel senkt. Gelb ist weiches, Rot hartes Clipping.",
    grMaxScaleHelp: "Obere Anzeigegrenze des GR-Meters (1–36 dB).",
  },
  fr: {
    output: "Sortie", max: "Max",
    outputMeterHelp: "Niveau de sortie final avec crête, RMS et maintien de crête. Les valeurs montrent la crête maximale ; rouge signifie un dépassement de 0 dBFS. Clic : réinitialiser les maxima et les témoins d’écrêtage.",
    grHelp: "GR (réduction de gain) : de combien l’écrêteur abaisse le niveau. Jaune : écrêtage doux, rouge : écrêtage dur.",
    grMaxScaleHelp: "Limite haute d’affichage du vumètre GR (1–36 dB).",
  },
  es: {
    output: "Salida", max: "Máx",
    outputMeterHelp: "Nivel de salida final con pico, RMS y retención de pico. Las cifras muestran el pico más alto; rojo indica que se superó 0 dBFS. Clic: restablecer máximos e indicadores de recorte.",
    grHelp: "GR (reducción de ganancia): cuánto baja el nivel el clipper. Amarillo es recorte suave, rojo recorte duro.",
    grMaxScaleHelp: "Límite superior de visualización del medidor GR (1–36 dB).",
  },
  "zh-Hans": {
    output: "输出", max: "最大",
    outputMeterHelp: "最终输出电平，带峰值、RMS 和峰值保持。数值显示最高峰值；红色表示超过 0 dBFS。点击：重置峰值最大值和削波指示。",
    grHelp: "GR（增益衰减）：削波器降低电平的量。黄色为软削波，红色为硬削波。",
    grMaxScaleHelp: "GR 表的显示上限（1–36 dB）。",
  },
};
