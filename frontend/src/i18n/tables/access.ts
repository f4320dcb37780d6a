// Texts read by screen readers: names of controls whose look shows no words, and the
// readings of the meters, the plot and the waveform.
import type { TextTable } from "../text";

export type AccessKey =
  | "closeNotice" | "selectValue" | "modified" | "presetNameButton" | "outputMeter" | "grMeter" | "resetMaxima"
  | "levelReadings" | "grReadings" | "plotAlt";

export const access: TextTable<AccessKey> = {
  en: {
    closeNotice: "Close notice", selectValue: "{label}: {value}", modified: "{name} (modified)",
    presetNameButton: "{name}: open the preset browser", outputMeter: "Output meter", grMeter: "Gain reduction meter",
    resetMaxima: "Reset peak maxima and clip indicators", levelReadings: "Output peak: left {left}, right {right}.",
    grReadings: "Gain reduction: left {left}, right {right}.",
    plotAlt: "Transfer curve: Threshold {threshold}, Saturation {saturation}.",
  },
  ja: {
    closeNotice: "通知を閉じる", selectValue: "{label}: {value}", modified: "{name} (変更あり)",
    presetNameButton: "{name}: プリセットブラウザーを開く", outputMeter: "出力メーター", grMeter: "ゲインリダクションメーター",
    resetMaxima: "ピーク最大値とクリップ表示をリセット", levelReadings: "出力ピーク: 左 {left}、右 {right}。",
    grReadings: "ゲインリダクション: 左 {left}、右 {right}。",
    plotAlt: "伝達カーブ: スレッショルド {threshold}、サチュレーション {saturation}。",
  },
  de: {
    closeNotice: "Hinweis schließen", selectValue: "{label}: {value}", modified: "{name} (geändert)",
    presetNameButton: "{name}: Preset-Browser öffnen", outputMeter: "Ausgangspegelanzeige", grMeter: "Gain-Reduction-Anzeige",
    resetMaxima: "Spitzenwerte und Clip-Anzeigen zurücksetzen", levelReadings: "Ausgangsspitze: links {left}, rechts {right}.",
    grReadings: "Gain Reduction: links {left}, rechts {right}.",
    plotAlt: "Kennlinie: Threshold {threshold}, Saturation {saturation}.",
  },
  fr: {
    closeNotice: "Fermer la notification", selectValue: "{label} : {value}", modified: "{name} (modifié)",
    presetNameButton: "{name} : ouvrir le navigateur de préréglages", outputMeter: "Vumètre de sortie",
    grMeter: "Vumètre de réduction de gain", resetMaxima: "Réinitialiser les maxima et les témoins d’écrêtage",
    levelReadings: "Crête de sortie : gauche {left}, droite {right}.",
    grReadings: "Réduction de gain : gauche {left}, droite {right}.",
    plotAlt: "Courbe de transfert : seuil {threshold}, saturation {saturation}.",
  },
  es: {
    closeNotice: "Cerrar aviso", selectValue: "{label}: {value}", modified: "{name} (modificado)",
    presetNameButton: "{name}: abrir el navegador de presets", outputMeter: "Medidor de salida",
    grMeter: "Medidor de reducción de ganancia", resetMaxima: "Restablecer máximos e indicadores de recorte",
    levelReadings: "Pico de salida: izquierda {left}, derecha {right}.",
    grReadings: "Reducción de ganancia: izquierda {left}, derecha {right}.",
    plotAlt: "Curva de transferencia: umbral {threshold}, saturación {saturation}.",
  },
  "zh-Hans": {
    closeNotice: "关闭通知", selectValue: "{label}：{value}", modified: "{name}（已修改）",
    presetNameButton: "{name}：打开预设浏览器", outputMeter: "输出电平表", grMeter: "增益衰减表",
    resetMaxima: "重置峰值最大值和削波指示", levelReadings: "输出峰值：左 {left}，右 {right}。",
    grReadings: "增益衰减：左 {left}，右 {right}。",
    plotAlt: "传输曲线：阈值 {threshold}，饱和度 {saturation}。",
  },
};
