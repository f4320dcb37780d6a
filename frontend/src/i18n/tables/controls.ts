// Knobs, value entry, gain link and the control help shown with hover help.
import type { TextTable } from "../text";

export type ControlsKey =
  | "inputGainLabel" | "outputGainLabel" | "saturationLabel" | "thresholdLabel" | "dryWetLabel"
  | "inputGain" | "outputGain" | "saturation" | "threshold" | "dryWet"
  | "knobInstructions" | "number" | "input" | "gainLink" | "gainLinkHelp" | "resizeWindow"
  | "expandControls" | "collapseControls" | "controls" | "requiredParamsMissing";

export const controls: TextTable<ControlsKey> = {
  en: {
    inputGainLabel: "Input Gain", outputGainLabel: "Output Gain", saturationLabel: "Saturation",
    thresholdLabel: "Threshold", dryWetLabel: "Dry/Wet",
    inputGain: "Level before clipping. Raising it drives the clipper harder.",
    outputGain: "Final output level, after clipping and mixing.",
    saturation: "Depth of soft clipping. Does not affect hard clipping.",
    threshold: "Input level where soft clipping begins. Below it nothing is clipped: the signal is only raised by Saturation. With Saturation at 0\u00a0dB, Threshold has no effect.",
    dryWet: "Blend of original and processed audio: 0 % is the original, 100 % fully processed.",
    knobInstructions:
      "Drag or scroll: adjust\nShift / Ctrl / Cmd + drag or scroll: fine adjust\nDouble-click or Alt / Option + click: reset to default",
    number: "Click: type a value",
    input: "Enter: apply · Esc: cancel",
    gainLink: "Link input and output gain",
    gainLinkHelp: "When on, changing Input Gain moves Output Gain by the same amount in the opposite direction.",
    resizeWindow: "Resize plugin window",
    expandControls: "Expand controls", collapseControls: "Collapse controls", controls: "Controls",
    requiredParamsMissing: "Required Kestrane parameters are unavailable.",
  },
  ja: {
    // U+200B marks where a label may break between its words.
    inputGainLabel: "インプット\u200bゲイン", outputGainLabel: "アウトプット\u200bゲイン", saturationLabel: "サチュレーション",
    thresholdLabel: "スレッショルド", dryWetLabel: "ドライ/\u200bウェット",
    inputGain: "クリッピング前のレベルです。上げるほどクリッパーを強くドライブします。",
    outputGain: "クリッピングとミックスの後の最終出力レベルです。",
    saturation: "ソフトクリッピングの深さです。ハードクリッピングには影響しません。",
    threshold: "ソフトクリッピングが始まる入力レベルです。これより小さい信号はクリップされず、サチュレーションの分だけ持ち上がります。サチュレーションが 0\u00a0dB のとき、スレッショルドは効果がありません。",
    dryWet: "原音と処理音のバランスです。0 % で原音、100 % で処理音のみになります。",
    knobInstructions:
      "ドラッグまたはスクロール: 調整\nShift / Ctrl / Cmd + ドラッグまたはスクロール: 微調整\nダブルクリックまたは Alt / Option + クリック: 初期値に戻す",
    number: "クリック: 値を入力",
    input: "Enter: 確定 · Esc: キャンセル",
    gainLink: "インプットとアウトプットのゲインをリンク",
    gainLinkHelp: "オンのとき、インプットゲインを動かすとアウトプットゲインが同じ量だけ逆方向に動きます。",
    resizeWindow: "プラグインウィンドウのサイズを変更",
    expandControls: "コントロールを開く", collapseControls: "コントロールを閉じる", controls: "コントロール",
    requiredParamsMissing: "Kestrane に必要なパラメーターが見つかりません。",
  },
  de: {
    inputGainLabel: "Input Gain", outputGainLabel: "Output Gain", saturationLabel: "Saturation",
    thresholdLabel: "Threshold", dryWetLabel: "Dry/Wet",
    inputGain: "Pegel vor dem Clipping. Höhere Werte treiben den Clipper stärker an.",
    outputGain: "Endgültiger Ausgangspegel nach Clipping und Mischung.",
    saturation: "Tiefe des weichen Clippings. Wirkt nicht auf das harte Clipping.",
    threshold: "Eingangspegel, ab dem weiches Clipping beginnt. Darunter wird nichts geclippt: das Signal wird nur um Saturation angehoben. Bei Saturation 0\u00a0dB hat Threshold keine Wirkung.",
    dryWet: "Mischung aus Original und bearbeitetem Signal: 0 % ist das Original, 100 % voll bearbeitet.",
    knobInstructions:
      "Ziehen oder Scrollen: einstellen\nShift / Strg / Cmd + Ziehen oder Scrollen: fein einstellen\nDoppelklick oder Alt / Option + Klick: auf Standard zurücksetzen",
    number: "Klicken: Wert eingeben",
    input: "Enter: übernehmen · Esc: abbrechen",
    gainLink: "Eingangs- und Ausgangspegel koppeln",
    gainLinkHelp: "Wenn aktiv, verschiebt eine Änderung von Input Gain den Output Gain um denselben Betrag in die Gegenrichtung.",
    resizeWindow: "Plug-in-Fenstergröße ändern",
    expandControls: "Regler einblenden", collapseControls: "Regler ausblenden", controls: "Regler",
    requiredParamsMissing: "Benötigte Kestrane-Parameter sind nicht verfügbar.",
  },
  fr: {
    inputGainLabel: "Gain d’entrée", outputGainLabel: "Gain de sortie", saturationLabel: "Saturation",
    thresholdLabel: "Seuil", dryWetLabel: "Dry/Wet",
    inputGain: "Niveau avant l’écrêtage. L’augmenter pousse davantage l’écrêteur.",
    outputGain: "Niveau de sortie final, après écrêtage et mélange.",
    saturation: "Profondeur de l’écrêtage doux. N’affecte pas l’écrêtage dur.",
    threshold: "Niveau d’entrée où commence l’écrêtage doux. En dessous, rien n’est écrêté : le signal est seulement relevé de la Saturation. Avec la Saturation à 0\u00a0dB, le Seuil n’a aucun effet.",
    dryWet: "Mélange du son original et traité : 0 % est l’original, 100 % entièrement traité.",
    knobInstructions:
      "Glisser ou défiler : régler\nMaj / Ctrl / Cmd + glisser ou défiler : réglage fin\nDouble-clic ou Alt / Option + clic : valeur par défaut",
    number: "Clic : saisir une valeur",
    input: "Entrée : appliquer · Échap : annuler",
    gainLink: "Lier les gains d’entrée et de sortie",
    gainLinkHelp: "Activé, modifier le gain d’entrée déplace le gain de sortie de la même quantité dans le sens inverse.",
    resizeWindow: "Redimensionner la fenêtre du plug-in",
    expandControls: "Afficher les commandes", collapseControls: "Masquer les commandes", controls: "Commandes",
    requiredParamsMissing: "Les paramètres requis de Kestrane sont indisponibles.",
  },
  es: {
    inputGainLabel: "Ganancia de entrada", outputGainLabel: "Ganancia de salida", saturationLabel: "Saturación",
    thresholdLabel: "Umbral", dryWetLabel: "Dry/Wet",
    inputGain: "Nivel antes del recorte. Subirlo lleva el clipper con más fuerza.",
    outputGain: "Nivel de salida final, después del recorte y la mezcla.",
    saturation: "Profundidad del recorte suave. No afecta al recorte duro.",
    threshold: "Nivel de entrada donde empieza el recorte suave. Por debajo no se recorta nada: la señal solo sube lo que indique la Saturación. Con la Saturación a 0\u00a0dB, el Umbral no tiene efecto.",
    dryWet: "Mezcla del audio original y procesado: 0 % es el original, 100 % totalmente procesado.",
    knobInstructions:
      "Arrastrar o desplazar: ajustar\nMayús / Ctrl / Cmd + arrastrar o desplazar: ajuste fino\nDoble clic o Alt / Option + clic: valor por defecto",
    number: "Clic: escribir un valor",
    input: "Intro: aplicar · Esc: cancelar",
    gainLink: "Vincular ganancia de entrada y salida",
    gainLinkHelp: "Activado, al cambiar la Ganancia de entrada, la Ganancia de salida se mueve la misma cantidad en sentido contrario.",
    resizeWindow: "Cambiar el tamaño de la ventana del plugin",
    expandControls: "Mostrar controles", collapseControls: "Ocultar controles", controls: "Controles",
    requiredParamsMissing: "Los parámetros necesarios de Kestrane no están disponibles.",
  },
  "zh-Hans": {
    inputGainLabel: "输入\u200b增益", outputGainLabel: "输出\u200b增益", saturationLabel: "饱和度",
    thresholdLabel: "阈值", dryWetLabel: "干/\u200b湿",
    inputGain: "削波前的电平。调高会更强地推动削波器。",
    outputGain: "削波和混合之后的最终输出电平。",
    saturation: "软削波的深度。不影响硬削波。",
    threshold: "软削波开始的输入电平。低于此电平的信号不会被削波，只按饱和度的量提升。饱和度为 0\u00a0dB 时，阈值不起作用。",
    dryWet: "原始音频与处理后音频的混合：0 % 为原始，100 % 为完全处理。",
    knobInstructions: "拖动或滚动：调整\nShift / Ctrl / Cmd + 拖动或滚动：微调\n双击或 Alt / Option + 单击：恢复默认值",
    number: "单击：输入数值",
    input: "Enter：应用 · Esc：取消",
    gainLink: "链接输入和输出增益",
    gainLinkHelp: "开启时，改变输入增益会使输出增益以相同幅度反向变化。",
    resizeWindow: "调整插件窗口大小",
    expandControls: "展开控件", collapseControls: "收起控件", controls: "控件",
    requiredParamsMissing: "无法获取 Kestrane 所需的参数。",
  },
};
