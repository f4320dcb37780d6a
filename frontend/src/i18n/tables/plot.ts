// Function plot and clip waveform view.
import type { TextTable } from "../text";

export type PlotKey = "zoomIn" | "zoomOut" | "functionPlotHelp" | "waveformHelp" | "bypassed" | "audioInactive" | "hardClipped" | "softClipped" | "output";

export const plotTexts: TextTable<PlotKey> = {
  en: {
    zoomIn: "Zoom in", zoomOut: "Zoom out",
    functionPlotHelp: "Transfer curve: input level across, output level up. Drag the handle to set Threshold and Saturation together; scroll on it to move Threshold. Hold Shift / Ctrl / Cmd to adjust finely.",
    waveformHelp: "Clip waveform: grey is the output level, yellow the soft-clipping reduction and red the hard-clipping reduction.",
    bypassed: "Bypassed", audioInactive: "Audio inactive", hardClipped: "hard clipped", softClipped: "soft clipped", output: "output",
  },
  ja: {
    zoomIn: "拡大", zoomOut: "縮小",
    functionPlotHelp: "伝達カーブ: 横が入力レベル、縦が出力レベルです。ハンドルをドラッグするとスレッショルドとサチュレーションを同時に設定し、ハンドル上のスクロールでスレッショルドを動かします。Shift / Ctrl / Cmd で微調整。",
    waveformHelp: "クリップ波形: グレーは出力レベル、黄色はソフトクリップ、赤はハードクリップによるリダクションです。",
    bypassed: "バイパス中", audioInactive: "オーディオ停止中", hardClipped: "ハードクリップ", softClipped: "ソフトクリップ", output: "出力",
  },
  de: {
    zoomIn: "Vergrößern", zoomOut: "Verkleinern",
    functionPlotHelp: "Kennlinie: Eingangspegel nach rechts, Ausgangspegel nach oben. Griff ziehen setzt Threshold und Saturation zugleich; Scrollen auf dem Griff verschiebt Threshold. Shift / Strg / Cmd für Feineinstellung.",
    waveformHelp: "Clip-Wellenform: Grau ist der Ausgangspegel, Gelb die Reduktion durch weiches und Rot durch hartes Clipping.",
    bypassed: "Umgangen", audioInactive: "Audio inaktiv", hardClipped: "hart geclippt", softClipped: "weich geclippt", output: "Ausgang",
  },
  fr: {
    zoomIn: "Zoom avant", zoomOut: "Zoom arrière",
    functionPlotHelp: "Courbe de transfert : niveau d’entrée en abscisse, de sortie en ordonnée. Faites glisser la poignée pour régler le Seuil et la Saturation ensemble ; défilez dessus pour déplacer le Seuil. Maj / Ctrl / Cmd pour un réglage fin.",
    waveformHelp: "Forme d’onde d’écrêtage : gris pour le niveau de sortie, jaune pour la réduction douce et rouge pour la réduction dure.",
    bypassed: "Contourné", audioInactive: "Audio inactif", hardClipped: "écrêtage dur", softClipped: "écrêtage doux", output: "sortie",
  },
  es: {
    zoomIn: "Acercar", zoomOut: "Alejar",
    functionPlotHelp: "Curva de transferencia: nivel de entrada en horizontal, de salida en vertical. Arrastra el tirador para ajustar el Umbral y la Saturación a la vez; desplaza sobre él para mover el Umbral. Mayús / Ctrl / Cmd para ajuste fino.",
    waveformHelp: "Forma de onda de recorte: gris es el nivel de salida, amarillo la reducción por recorte suave y rojo por recorte duro.",
    bypassed: "En bypass", audioInactive: "Audio inactivo", hardClipped: "recorte duro", softClipped: "recorte suave", output: "salida",
  },
  "zh-Hans": {
    zoomIn: "放大", zoomOut: "缩小",
    functionPlotHelp: "传输曲线：横轴为输入电平，纵轴为输出电平。拖动手柄可同时设置阈值和饱和度；在手柄上滚动可移动阈值。按住 Shift / Ctrl / Cmd 可微调。",
    waveformHelp: "削波波形：灰色为输出电平，黄色为软削波衰减，红色为硬削波衰减。",
    bypassed: "已旁通", audioInactive: "音频未激活", hardClipped: "硬削波", softClipped: "软削波", output: "输出",
  },
};
