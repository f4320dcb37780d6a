// The user guide's text in six languages. help/render.ts renders every language with the same
// structure: title, controls diagram, the Controls section (the header, presets and settings,
// then the numbered areas), and the FAQ in a fixed order (the fifth entry carries the anchor the
// editor links to).
//
// The editor's words (labels, menu items, on/off) come from its text tables through `w`, and the
// guide's figures from help/facts.ts through `F`, written in the language's number format by
// `f.n`; a test checks that every language states the same figures and no other.
//
// A paragraph that is an array is a bullet list.
import type { Language } from "../src/i18n/languages";
import { FACTS as F } from "./facts";
import { guideFormat, guideWords, type Format, type Words } from "./words";

export type Paragraph = string | string[];

export interface Guide {
  title: string;
  diagramAlt: string;
  controlsHeading: string;
  intro: Paragraph[];
  controls: [name: string, text: string][];
  faqHeading: string;
  faq: [question: string, answer: Paragraph[], anchor?: string][];
}

type Texts = (w: Words, f: Format) => Guide;

const ANCHOR = "faq-oversampling-adaa";
const P = F.params;
const ZW = F.zoom.widest;
const ZN = F.zoom.narrowest;
const MS = F.masterSafety;
const [HIGH10, HIGH20] = F.adaa.highs;
const [TONE1, TONE5] = F.overshoot.tones;
const [DENSE_LOW, DENSE_HIGH] = F.overshoot.denseDb;
const CE = F.couplingExample;
const AZ = F.autoZarnExample;
const RF = F.adaa.raisedRateFractions;

// The names every language's text uses, from the editor's words.
function names(w: Words) {
  const [subtle, normal, aggressive] = w.targets as [string, string, string];
  return {
    subtle, normal, aggressive,
    IG: w.inputGain, OG: w.outputGain, SAT: w.saturation, THR: w.threshold, DW: w.dryWet,
    ADAA: w.adaa, OFF1X: w.mode.off, BAL: w.mode.balanced, QUAL: w.mode.quality,
    START: w.mode[F.newInstance.mode], START_ADAA: F.newInstance.adaa,
  };
}

const en: Texts = (w, { n, q }) => {
  const { subtle, normal, aggressive, IG, OG, SAT, THR, DW, ADAA, OFF1X, BAL, QUAL, START, START_ADAA } = names(w);
  const { on: ON, off: OFF } = w;
  return {
    title: "Kestrane User Guide",
    diagramAlt: "Kestrane editor with its numbered areas",
    controlsHeading: "Controls",
    intro: [
      `Along the top of the editor: the preset bar, where < and > step through the presets and a click on the name opens the preset browser (a * after the name means you changed the preset after loading it); the ${w.zarn} button with its ▼ menu (see the FAQ); the ? button, which opens this guide; and the gear button, which opens the settings.`,
      `The preset browser lists the ${q(w.factory)} presets, then your ${q(w.user)} presets. A click on a preset shows its description, its target gain reduction and its values; a double-click or ${q(w.load)} loads it. ${q(w.saveCurrent)} keeps the current settings, oversampling and ADAA included, as a user preset; its menu offers ${q(w.update)}, ${q(w.rename)} and ${q(w.delete)}. The ${q(w.autoZarn)} switch at the top is explained in the FAQ. Escape closes the browser.`,
      `The settings hold ${q(w.adaa)} and ${q(w.oversampling)}, which belong to this instance and are saved with your project; ${q(w.frameRate)}, ${q(w.hoverHelp)}, ${q(w.autoZarnSetting)}, ${q(w.language)} and ${q(w.consent)}, which apply to Kestrane on this computer; and ${q(w.supportFile)}, which makes a file to attach when you report a problem. With ${q(w.hoverHelp)} ${ON}, resting the pointer on a control tells what it does.`,
    ],
    controls: [
      [IG, `Level before clipping, from ${n(P.inputGain.min)} to ${n(P.inputGain.max, { sign: true })} dB. Raising it drives the clipper harder, into both soft and hard clipping. The link button under the knob (${q(w.gainLink)}) makes ${OG} move by the same amount the other way, so the level stays about the same while you change the drive.`],
      ["Function Plot", `The clip curve: input level across, output level up; the dot on the curve shows where the input's peaks, after ${IG}, land on it. Drag the handle at the knee to set ${THR} and ${SAT} together, or scroll on it to move ${THR}; hold Shift or Ctrl for fine steps. The − and + buttons (${q(w.zoomOut)}, ${q(w.zoomIn)}) change the level range shown, from ${n(ZW.min)} … ${n(ZW.max, { sign: true })} dB down to ${n(ZN.min)} … ${n(ZN.max, { sign: true })} dB; the waveform view beside it follows.`],
      ["Waveform View", `The last ${n(F.waveformSeconds)} seconds of clipping: output in grey, the reduction by soft clipping in yellow, by hard clipping in red.`],
      ["Reduction Meter", `Gain reduction (GR) per channel: soft clipping in yellow, hard clipping in red. The ${q(w.max)} field under it sets the top of the scale, from ${n(F.grScale.min)} to ${n(F.grScale.max)} dB (${n(F.grScale.initial)} dB when the editor opens): type a number and press Enter.`],
      ["Parameter Controls", `${THR} (${n(P.threshold.min)} to ${n(P.threshold.max)} dB), ${SAT} (${n(P.saturation.min)} to ${n(P.saturation.max)} dB), ${DW} (${n(P.dryWet.min)} to ${n(P.dryWet.max)} %) and ${OG} (${n(P.outputGain.min)} to ${n(P.outputGain.max, { sign: true })} dB), in the ${q(w.controlsBar)} bar along the bottom. The bar starts closed: a click opens it, and the arrow at its top left closes it again; Kestrane remembers this on this computer. Drag or scroll a knob to change it (Shift or Ctrl: fine steps), click its value to type one, and double-click it (or Alt-click it) to reset it.`],
      ["Output Meter", `Final output level of each channel with peak hold; the numbers show the highest peak so far, in red once the output went over ${n(0)} dBFS. Click the meter to reset the peaks and the clip indicators.`],
    ],
    faqHeading: "FAQ",
    faq: [
      ["Where should I start?", [
        `Play your track and choose a target in the menu beside the ${w.zarn} button (▼): ${subtle}, ${normal} or ${aggressive}. Zarn Adjust runs at once: from the loudest input peak of the last ${n(F.zarn.windowSeconds)} seconds, it sets ${IG}, ${SAT} and ${THR} so that this peak gets about that much gain reduction.`,
        `The ${w.zarn} button itself uses the target of the active preset. ${w.init}, the preset of a new instance, has a target of ${n(F.init.target)} dB: pressing ${w.zarn} then only sets ${IG} so that the loudest peak reaches ${n(0)} dBFS, and nothing is clipped. You can also load a factory preset whose target GR suits your material; with ${q(w.autoZarn)} ${ON}, loading it fits the preset's gain staging to what is playing.`,
        `Then refine: shape the curve with the handle in the Function Plot ②, and set the character with ${SAT} and ${DW} ⑤.`,
      ]],
      [`How do I use ${IG} vs. ${SAT}?`, [
        `${IG} pushes the signal into the curve, so it changes both soft and hard clipping. ${SAT} only shapes the curve below ${n(0)} dBFS: it raises the level below ${THR} by its amount and rounds the knee from ${THR} up to ${n(0)} dBFS. Input above ${n(0)} dBFS is always clipped hard, whatever ${SAT}.`,
        `A good workflow: set ${SAT} to ${n(0)} dB, set the amount of hard clipping with ${IG}, then shape the knee with the handle in the Function Plot ②.`,
      ]],
      [`What threshold does the ${THR} parameter represent?`, [
        `${THR} is the input level where soft clipping begins. Below it the curve is straight: the signal only changes in level, raised by ${SAT}. Above it the curve bends smoothly up to ${n(0)} dBFS.`,
        `So ${THR} only acts together with ${SAT}: at ${SAT} ${n(F.init.saturation)} dB, where a new instance starts, the curve is straight all the way to ${n(0)} dBFS, ${THR} changes nothing, and all clipping is hard.`,
        `${SAT} can be at most minus ${THR} (at ${THR} ${n(CE.thresholdDb)} dB, at most ${n(-CE.thresholdDb)} dB), so that the straight part ends at or below ${n(0)} dBFS. The editor keeps to this by moving the other one: typing ${n(CE.saturationDb)} dB of ${SAT} at ${THR} ${n(CE.thresholdDb)} dB moves ${THR} to ${n(-CE.saturationDb)} dB. A host or its automation can set more; the clipper then applies the limit, and the Function Plot and the meters show the curve it applies, while the knob and the host keep showing the value that was set. (A host shows each parameter's own value, and Kestrane does not change one parameter behind the host's back when another one is automated.)`,
      ]],
      ["How does Zarn Adjust work?", [
        `Zarn Adjust takes the loudest input peak of the last ${n(F.zarn.windowSeconds)} seconds and back-calculates ${IG}, ${SAT} and ${THR} so that this peak gets about the target gain reduction. It keeps the shape of your curve (the ratio of ${SAT} to ${THR}) and never raises ${SAT}; it lowers it to the target when it is higher. The new values glide in, ${OG} follows when the gain link is on, and the preset shows as changed (*).`,
        `The target: the menu beside the button offers ${subtle}, ${normal} and ${aggressive}; choosing one runs Zarn Adjust once with that target. The button always uses the active preset's target: a factory preset's target GR (${n(F.init.target)} dB for ${w.init} and ${w.masterSafety}), or ${n(F.zarn.userPresetTargetDb)} dB while a user preset is active. Choosing in the menu does not change the button's target.`,
        `When no peak of the last ${n(F.zarn.windowSeconds)} seconds was above ${n(F.zarn.tooQuietDb)} dBFS, Zarn Adjust changes nothing and says ${q(w.tooQuiet)} Play a louder part, then try again.`,
        `${q(w.autoZarn)}: while it is ${ON} (as it is at first; the switch is in the preset browser, and in the settings as ${q(w.autoZarnSetting)}), loading a factory preset runs Zarn Adjust with that preset's target on what played in the last ${n(F.zarn.windowSeconds)} seconds. The preset's curve and mix stay, but its ${IG} is replaced (and, when the target is below the preset's ${SAT}, ${SAT} and ${THR} too), and the preset shows as changed: loading ${w.masterSafety} on a track peaking at ${n(AZ.peakDb)} dBFS sets ${IG} to ${n(AZ.inputGainDb, { sign: true, decimals: 1 })} dB instead of the preset's ${n(MS.inputGain, { decimals: 1 })} dB. When the input was too quiet, the preset's own ${IG} is used. User presets always load as they were saved. Set ${q(w.autoZarn)} to ${OFF} to load factory presets exactly as they are.`,
      ]],
      [`How should I choose ${w.oversampling} and ${ADAA}?`, [
        `Both are in the settings and belong to this instance: they are saved with your project and in user presets. A new instance starts with ${START} and ${ADAA} ${START_ADAA ? ON : OFF}; a factory preset brings its own, which the preset browser shows (${w.init} and most others: ${BAL} with ${ADAA} ${ON}; ${w.masterSafety}: ${OFF1X} with ${ADAA} ${OFF}).`,
        `For sessions at ${n(F.rates.common[0])} kHz or ${n(F.rates.common[1])} kHz these combinations cover most needs:`,
        [
          `${BAL} + ${ADAA} ${ON}: recommended; clean and light on CPU.`,
          `${QUAL} + ${ADAA} ${ON}: the least aliasing, for critical material; costs the most CPU.`,
          `${OFF1X} + ${ADAA} ${ON}: no oversampling filters, so no filter delay and no peaks above the clipped level; ADAA at 1x rolls off the highs (at ${n(F.adaa.rateKhz)} kHz about ${n(HIGH10.db)} dB at ${n(HIGH10.khz)} kHz and ${n(HIGH20.db)} dB at ${n(HIGH20.khz)} kHz).`,
          `${OFF1X} + ${ADAA} ${OFF}: the plain curve, with the most aliasing; for a deliberately gritty sound.`,
        ],
        `At ${n(F.rates.high)} kHz and above, aliasing falls mostly outside the audible range: ${OFF1X} with ${ADAA} ${ON} is usually enough, and ${BAL} is a safe choice for dense, bright material.`,
        `Kestrane reports no latency to the host in any mode. The filters of ${BAL} and ${QUAL} delay the signal by about ${n(F.filterDelay.balanced)} and ${n(F.filterDelay.quality)} samples (about ${n(F.filterDelay.ms)} ms at ${n(F.adaa.rateKhz)} kHz), and the host does not make up for it: next to another track carrying the same signal, the one through Kestrane is that much later.`,
      ], ANCHOR],
      [`Even with hard clipping at ${n(0)} dB, the output sometimes exceeds ${n(0)} dB.`, [
        `This comes from oversampling. At the raised rate the curve keeps every sample at or below ${n(0)} dBFS, but the filters that bring the signal back to the session's rate take away the highest harmonics of the clipped edges and shift their phase, and the waveform they rebuild can rise above the clipped level.`,
        `How far depends on the material: a ${n(TONE1.khz)} kHz tone driven into the clip comes out about ${n(TONE1.db)} dB over, a ${n(TONE5.khz)} kHz tone about ${n(TONE5.db)} dB over, dense material driven hard (a full mix, noise) ${n(DENSE_LOW)} to ${n(DENSE_HIGH)} dB over. On dense material the filters raise the peaks even when nothing is clipped: full-scale noise comes out at about ${n(F.overshoot.unclippedNoiseDb, { sign: true })} dBFS. The Output Meter ⑥ shows such peaks in red.`,
        `For strict peaks, use ${OFF1X}: with no filter after the curve, no peak passes ${n(0)} dBFS at ${DW} ${n(MS.dryWet)} % (before ${OG}). Or keep oversampling here and put another instance after this one, with the ${w.masterSafety} preset (${OFF1X}, ${ADAA} ${OFF}, ${THR} ${n(MS.threshold)} dB, ${OG} ${n(MS.outputGain)} dB). Load it with ${q(w.autoZarn)} ${OFF}, or set its ${IG} back to ${n(MS.inputGain, { decimals: 1 })} dB afterwards: otherwise Auto Zarn moves its ${IG} to fit the material (see “How does Zarn Adjust work?”).`,
      ]],
      [`Will lowering ${DW} cause phase issues?`, [
        `Not with ${ADAA} ${OFF}: the dry signal runs through the same oversampling filters as the processed one, so both keep the same delay at every ${DW} setting.`,
        `With ${ADAA} ${ON}, the processed signal is half a sample later, because ADAA averages each sample with the one before. At ${OFF1X} that half sample is at the session's rate and shows when you mix: at ${DW} ${n(F.adaa.halfMix)} % and ${n(F.adaa.rateKhz)} kHz the highs drop by about ${n(-HIGH10.mixedDb)} dB at ${n(HIGH10.khz)} kHz and ${n(-HIGH20.mixedDb)} dB at ${n(HIGH20.khz)} kHz (the processed signal alone: ${n(-HIGH10.db)} and ${n(-HIGH20.db)} dB). At ${BAL} and ${QUAL} the half sample is at the raised rate, only 1/${n(RF[0])} or 1/${n(RF[1])} of a sample at the session's rate, and the mix changes by less than ${n(F.adaa.raisedRateMixDb)} dB.`,
      ]],
    ],
  };
};

const ja: Texts = (w, { n, q }) => {
  const { subtle, normal, aggressive, IG, OG, SAT, THR, DW, ADAA, OFF1X, BAL, QUAL, START, START_ADAA } = names(w);
  const { on: ON, off: OFF } = w;
  return {
    title: "Kestrane ユーザーガイド",
    diagramAlt: "番号付きの各部を示した Kestrane のエディター",
    controlsHeading: "コントロール",
    intro: [
      `エディターの上部には、プリセットバー（< と > でプリセットを順に切り替え、名前をクリックするとプリセットブラウザーが開きます。名前の後ろの * は、読み込んだ後でプリセットを変更したことを示します）、▼ メニュー付きの ${w.zarn} ボタン（よくある質問を参照）、このガイドを開く ? ボタン、設定を開く歯車ボタンが並んでいます。`,
      `プリセットブラウザーには${q(w.factory)}のプリセット、続いてあなたの${q(w.user)}のプリセットが並びます。プリセットをクリックすると説明、目標ゲインリダクション、各値が表示され、ダブルクリックするか${q(w.load)}を押すと読み込まれます。${q(w.saveCurrent)}は、オーバーサンプリングと ADAA を含む現在の設定をユーザープリセットとして保存します。ユーザープリセットのメニューには${q(w.update)}、${q(w.rename)}、${q(w.delete)}があります。上部の${q(w.autoZarn)}スイッチについては、よくある質問で説明します。Esc キーでブラウザーを閉じます。`,
      `設定には、このインスタンスに属してプロジェクトと一緒に保存される${q(w.adaa)}と${q(w.oversampling)}、このコンピューター上の Kestrane すべてに適用される${q(w.frameRate)}、${q(w.hoverHelp)}、${q(w.autoZarnSetting)}、${q(w.language)}、${q(w.consent)}、そして問題を報告するときに添付するファイルを作る${q(w.supportFile)}があります。${q(w.hoverHelp)}を${ON}にすると、コントロールにポインターを重ねたときにその働きが表示されます。`,
    ],
    controls: [
      [IG, `クリッピング前のレベルで、${n(P.inputGain.min)}〜${n(P.inputGain.max, { sign: true })} dB です。上げるほどクリッパーを強くドライブし、ソフトクリップとハードクリップの両方が増えます。ノブの下のリンクボタン（${q(w.gainLink)}）を${ON}にすると${OG}が同じ量だけ逆方向に動くため、ドライブを変えても音量がほぼ保たれます。`],
      ["ファンクションプロット", `クリップカーブです。横軸が入力レベル、縦軸が出力レベルで、カーブ上の点は入力のピーク（${IG}適用後）がカーブのどこに当たるかを示します。ニーのハンドルをドラッグすると${THR}と${SAT}を同時に設定でき、ハンドルの上でスクロールすると${THR}が動きます。Shift または Ctrl を押しながら操作すると微調整になります。− と + のボタン（${q(w.zoomOut)}、${q(w.zoomIn)}）で、表示するレベル範囲を ${n(ZW.min)} … ${n(ZW.max, { sign: true })} dB から ${n(ZN.min)} … ${n(ZN.max, { sign: true })} dB まで切り替えられます。隣の波形ビューも同じ範囲になります。`],
      ["波形ビュー", `直近 ${n(F.waveformSeconds)} 秒のクリッピングです。出力はグレー、ソフトクリップによるリダクションは黄色、ハードクリップによるリダクションは赤で表示されます。`],
      ["リダクションメーター", `チャンネルごとのゲインリダクション（GR）です。ソフトクリップは黄色、ハードクリップは赤で表示されます。下の${q(w.max)}欄でスケールの上限を ${n(F.grScale.min)}〜${n(F.grScale.max)} dB の範囲で設定できます（エディターを開いたときは ${n(F.grScale.initial)} dB）。数値を入力して Enter キーを押してください。`],
      ["パラメーターコントロール", `下部の${q(w.controlsBar)}バーにある${THR}（${n(P.threshold.min)}〜${n(P.threshold.max)} dB）、${SAT}（${n(P.saturation.min)}〜${n(P.saturation.max)} dB）、${DW}（${n(P.dryWet.min)}〜${n(P.dryWet.max)} %）、${OG}（${n(P.outputGain.min)}〜${n(P.outputGain.max, { sign: true })} dB）です。バーは最初は閉じています。クリックすると開き、左上の矢印で再び閉じます。この状態はこのコンピューターに記憶されます。ノブはドラッグまたはスクロールで調整し（Shift または Ctrl で微調整）、値をクリックすると数値を入力でき、ダブルクリック（または Alt + クリック）で初期値に戻ります。`],
      ["アウトプットメーター", `ピークホールド付きの、チャンネルごとの最終出力レベルです。数値はこれまでの最大ピークを示し、出力が ${n(0)} dBFS を超えると赤になります。メーターをクリックすると、ピークとクリップ表示がリセットされます。`],
    ],
    faqHeading: "よくある質問",
    faq: [
      ["どこから始めればよいですか？", [
        `トラックを再生し、${w.zarn} ボタン横のメニュー（▼）で目標を選んでください。${subtle}、${normal}、${aggressive}があります。Zarn Adjust がすぐに実行され、直近 ${n(F.zarn.windowSeconds)} 秒の最大入力ピークから、そのピークがほぼその量のゲインリダクションになるよう${IG}、${SAT}、${THR}を設定します。`,
        `${w.zarn} ボタン自体は、選択中のプリセットの目標を使います。新しいインスタンスのプリセット ${w.init} の目標は ${n(F.init.target)} dB なので、${w.zarn} を押しても、最大ピークがちょうど ${n(0)} dBFS に届くよう${IG}を設定するだけで、何もクリップされません。素材に合った目標 GR のファクトリープリセットを読み込むこともできます。${q(w.autoZarn)}が${ON}なら、読み込むときにプリセットのゲイン設定が再生中の音に合わせて調整されます。`,
        `そのあと、ファンクションプロット ② のハンドルでカーブを整え、${SAT}と${DW} ⑤ で質感を決めてください。`,
      ]],
      [`${IG}と${SAT}はどう使い分けますか？`, [
        `${IG}は信号をカーブに押し込むため、ソフトクリップとハードクリップの両方が変わります。${SAT}が形を変えるのは ${n(0)} dBFS より下のカーブだけです。${THR}より下のレベルをその量だけ持ち上げ、${THR}から ${n(0)} dBFS までのニーを丸めます。${n(0)} dBFS を超える入力は、${SAT}にかかわらず常にハードクリップされます。`,
        `おすすめの手順: ${SAT}を ${n(0)} dB にし、${IG}でハードクリップの量を決め、ファンクションプロット ② のハンドルでニーの形を整えます。`,
      ]],
      [`${THR}は何のしきい値ですか？`, [
        `${THR}は、ソフトクリップが始まる入力レベルです。それより下ではカーブは直線で、信号はレベルが変わるだけです（${SAT}の分だけ持ち上がります）。それより上では、カーブが ${n(0)} dBFS に向かってなめらかに曲がります。`,
        `つまり${THR}は${SAT}と組み合わせて初めて働きます。新しいインスタンスの値である${SAT} ${n(F.init.saturation)} dB では、カーブは ${n(0)} dBFS まで直線なので、${THR}を動かしても何も変わらず、クリップはすべてハードクリップになります。`,
        `${SAT}は最大でも${THR}の符号を反転した値までです（${THR}が ${n(CE.thresholdDb)} dB なら最大 ${n(-CE.thresholdDb)} dB）。これにより直線部分は ${n(0)} dBFS 以下で終わります。エディターはもう一方を動かしてこの範囲を保ちます。${THR}が ${n(CE.thresholdDb)} dB のときに${SAT}に ${n(CE.saturationDb)} dB と入力すると、${THR}は ${n(-CE.saturationDb)} dB に移ります。ホストやそのオートメーションはこれを超える値を設定できますが、その場合クリッパーは上限の値を適用し、ファンクションプロットとメーターは実際に適用されているカーブを表示します。ノブとホストには、設定された値がそのまま表示されます（ホストは各パラメーター自身の値を表示し、Kestrane は一方のパラメーターがオートメーションされたときに、ホストの知らないところでもう一方を変えることはしません）。`,
      ]],
      ["Zarn Adjust はどのように動作しますか？", [
        `Zarn Adjust は直近 ${n(F.zarn.windowSeconds)} 秒の最大入力ピークを取り、そのピークがほぼ目標のゲインリダクションになるよう${IG}、${SAT}、${THR}を逆算します。カーブの形（${SAT}と${THR}の比）は保たれ、${SAT}が上がることはありません。目標より大きい場合は目標まで下げます。新しい値へはなめらかに移り、ゲインリンクがオンなら${OG}も連動します。プリセットには変更済みの印（*）が付きます。`,
        `目標について: ボタン横のメニューには${subtle}、${normal}、${aggressive}があり、どれかを選ぶとその目標で Zarn Adjust を一度だけ実行します。ボタンは常に選択中のプリセットの目標を使います。ファクトリープリセットならその目標 GR（${w.init} と ${w.masterSafety} は ${n(F.init.target)} dB）、ユーザープリセットなら ${n(F.zarn.userPresetTargetDb)} dB です。メニューで選んでも、ボタンの目標は変わりません。`,
        `直近 ${n(F.zarn.windowSeconds)} 秒のピークがどれも ${n(F.zarn.tooQuietDb)} dBFS を超えていなかった場合、Zarn Adjust は何も変えず、${q(w.tooQuiet)}と表示します。もっと大きな部分を再生してから、もう一度試してください。`,
        `${q(w.autoZarn)}: これが${ON}のあいだ（最初は${ON}です。スイッチはプリセットブラウザーにあり、設定では${q(w.autoZarnSetting)}です）、ファクトリープリセットを読み込むと、直近 ${n(F.zarn.windowSeconds)} 秒に再生された音に対して、そのプリセットの目標で Zarn Adjust が実行されます。プリセットのカーブとミックスはそのままですが、${IG}は置き換えられ（目標がプリセットの${SAT}より小さいときは${SAT}と${THR}も変わります）、プリセットは変更済みと表示されます。たとえばピークが ${n(AZ.peakDb)} dBFS のトラックで ${w.masterSafety} を読み込むと、${IG}はプリセットの ${n(MS.inputGain, { decimals: 1 })} dB ではなく ${n(AZ.inputGainDb, { sign: true, decimals: 1 })} dB になります。入力が小さすぎたときは、プリセット自身の${IG}が使われます。ユーザープリセットは常に保存したとおりに読み込まれます。ファクトリープリセットをそのまま読み込みたいときは、${q(w.autoZarn)}を${OFF}にしてください。`,
      ]],
      [`${w.oversampling}と ${ADAA} はどう選べばよいですか？`, [
        `どちらも設定にあり、このインスタンスに属します。プロジェクトとユーザープリセットに保存されます。新しいインスタンスは ${START}、${ADAA} ${START_ADAA ? ON : OFF}で始まります。ファクトリープリセットはそれぞれ独自の設定を持ち、プリセットブラウザーに表示されます（${w.init} をはじめほとんどは ${BAL}、${ADAA} ${ON}。${w.masterSafety} は ${OFF1X}、${ADAA} ${OFF}）。`,
        `${n(F.rates.common[0])} kHz や ${n(F.rates.common[1])} kHz のセッションでは、次の組み合わせでほとんどの用途をカバーできます。`,
        [
          `${BAL} + ${ADAA} ${ON}: おすすめです。クリーンで CPU 負荷も軽めです。`,
          `${QUAL} + ${ADAA} ${ON}: エイリアシングが最も少なく、繊細な素材向けです。CPU 負荷は最も高くなります。`,
          `${OFF1X} + ${ADAA} ${ON}: オーバーサンプリングのフィルターがないため、フィルターによる遅延も、クリップしたレベルを超えるピークもありません。1x の ADAA は高域が落ちます（${n(F.adaa.rateKhz)} kHz で ${n(HIGH10.khz)} kHz が約 ${n(HIGH10.db)} dB、${n(HIGH20.khz)} kHz が約 ${n(HIGH20.db)} dB）。`,
          `${OFF1X} + ${ADAA} ${OFF}: そのままのカーブで、エイリアシングが最も多くなります。あえて荒い音にしたいときに。`,
        ],
        `${n(F.rates.high)} kHz 以上ではエイリアシングの多くが可聴域の外に出るため、通常は ${OFF1X} と ${ADAA} ${ON}で十分です。密度が高く明るい素材には ${BAL} が安全です。`,
        `Kestrane はどのモードでもホストにレイテンシーを報告しません。${BAL} と ${QUAL} のフィルターは信号をそれぞれ約 ${n(F.filterDelay.balanced)} サンプルと ${n(F.filterDelay.quality)} サンプル遅らせますが（${n(F.adaa.rateKhz)} kHz で約 ${n(F.filterDelay.ms)} ms）、ホストはこれを補正しません。同じ信号を持つ別のトラックと並べると、Kestrane を通ったほうがその分だけ遅れます。`,
      ], ANCHOR],
      [`ハードクリップを ${n(0)} dB にしても、出力が ${n(0)} dB を超えることがあります。`, [
        `オーバーサンプリングによるものです。高いレートではカーブがすべてのサンプルを ${n(0)} dBFS 以下に抑えますが、信号をセッションのレートに戻すフィルターが、クリップした角の高次倍音を取り除いて位相をずらすため、作り直された波形がクリップしたレベルを超えることがあります。`,
        `どれだけ超えるかは素材によります。クリップまでドライブした ${n(TONE1.khz)} kHz のサイン波で約 ${n(TONE1.db)} dB、${n(TONE5.khz)} kHz のサイン波で約 ${n(TONE5.db)} dB、強くドライブした密度の高い素材（ミックス全体やノイズ）では ${n(DENSE_LOW)}〜${n(DENSE_HIGH)} dB です。密度の高い素材では、何もクリップしていなくてもフィルターがピークを持ち上げます。フルスケールのノイズは約 ${n(F.overshoot.unclippedNoiseDb, { sign: true })} dBFS になって出てきます。こうしたピークはアウトプットメーター ⑥ に赤で表示されます。`,
        `ピークを厳密に抑えたい場合は ${OFF1X} を使ってください。カーブの後ろにフィルターがないため、${DW}が ${n(MS.dryWet)} % ならどのピークも ${n(0)} dBFS を超えません（${OG}の前）。オーバーサンプリングを使い続ける場合は、このインスタンスの後ろにもうひとつインスタンスを置き、${w.masterSafety} プリセット（${OFF1X}、${ADAA} ${OFF}、${THR} ${n(MS.threshold)} dB、${OG} ${n(MS.outputGain)} dB）を読み込みます。読み込むときは${q(w.autoZarn)}を${OFF}にするか、読み込んだ後でその${IG}を ${n(MS.inputGain, { decimals: 1 })} dB に戻してください。そうしないと Auto Zarn がその${IG}を素材に合わせて動かしてしまいます（「Zarn Adjust はどのように動作しますか？」を参照）。`,
      ]],
      [`${DW}を下げると位相の問題が起きますか？`, [
        `${ADAA} が${OFF}なら起きません。ドライ信号は処理信号と同じオーバーサンプリングのフィルターを通るため、どの${DW}の設定でも両者の遅延は同じです。`,
        `${ADAA} が${ON}のときは、ADAA が各サンプルを直前のサンプルと平均するため、処理信号が半サンプル遅れます。${OFF1X} ではこの半サンプルがセッションのレートでの遅れなので、ミックスすると現れます。${DW} ${n(F.adaa.halfMix)} %、${n(F.adaa.rateKhz)} kHz では、高域が ${n(HIGH10.khz)} kHz で約 ${n(-HIGH10.mixedDb)} dB、${n(HIGH20.khz)} kHz で約 ${n(-HIGH20.mixedDb)} dB 下がります（処理信号だけなら ${n(-HIGH10.db)} dB と ${n(-HIGH20.db)} dB）。${BAL} と ${QUAL} では半サンプルは高いレートでの遅れで、セッションのレートでは 1/${n(RF[0])} または 1/${n(RF[1])} サンプルにすぎず、ミックスの変化は ${n(F.adaa.raisedRateMixDb)} dB 未満にとどまります。`,
      ]],
    ],
  };
};

const de: Texts = (w, { n, q }) => {
  const { subtle, normal, aggressive, IG, OG, SAT, THR, DW, ADAA, OFF1X, BAL, QUAL, START, START_ADAA } = names(w);
  const ON = q(w.on), OFF = q(w.off);
  return {
    title: "Kestrane Benutzerhandbuch",
    diagramAlt: "Der Kestrane-Editor mit seinen nummerierten Bereichen",
    controlsHeading: "Bedienelemente",
    intro: [
      `Oben im Editor: die Preset-Leiste, in der < und > durch die Presets blättern und ein Klick auf den Namen den Preset-Browser öffnet (ein * hinter dem Namen zeigt, dass Sie das Preset nach dem Laden verändert haben); die Taste ${w.zarn} mit ihrem Menü ▼ (siehe Häufige Fragen); die Taste ?, die dieses Handbuch öffnet; und die Zahnrad-Taste, die die Einstellungen öffnet.`,
      `Der Preset-Browser zeigt erst die Presets unter ${q(w.factory)}, dann Ihre Presets unter ${q(w.user)}. Ein Klick auf ein Preset zeigt seine Beschreibung, seine Ziel-Gain-Reduction und seine Werte; ein Doppelklick oder ${q(w.load)} lädt es. ${q(w.saveCurrent)} legt die aktuellen Einstellungen samt Oversampling und ADAA als Benutzer-Preset ab; dessen Menü bietet ${q(w.update)}, ${q(w.rename)} und ${q(w.delete)}. Den Schalter ${q(w.autoZarn)} oben erklären die Häufigen Fragen. Escape schließt den Browser.`,
      `In den Einstellungen stehen ${q(w.adaa)} und ${q(w.oversampling)}, die zu dieser Instanz gehören und mit Ihrem Projekt gespeichert werden, sowie ${q(w.frameRate)}, ${q(w.hoverHelp)}, ${q(w.autoZarnSetting)}, ${q(w.language)} und ${q(w.consent)}, die für Kestrane auf diesem Computer gelten; unter ${q(w.supportFile)} erstellen Sie eine Datei, die Sie einer Problemmeldung beilegen. Steht ${q(w.hoverHelp)} auf ${ON}, zeigt der Mauszeiger über einem Bedienelement, was es tut.`,
    ],
    controls: [
      [IG, `Pegel vor dem Clipping, von ${n(P.inputGain.min)} bis ${n(P.inputGain.max, { sign: true })} dB. Höhere Werte treiben den Clipper stärker an, in weiches wie hartes Clipping. Die Koppeltaste unter dem Regler (${q(w.gainLink)}) lässt ${OG} um denselben Betrag in die Gegenrichtung laufen, sodass der Pegel etwa gleich bleibt, während Sie den Clipper stärker oder schwächer antreiben.`],
      ["Funktionsplot", `Die Clipping-Kurve: Eingangspegel waagrecht, Ausgangspegel senkrecht; der Punkt auf der Kurve zeigt, wo die Spitzen des Eingangs (nach ${IG}) auf ihr liegen. Ziehen Sie den Griff am Knie, um ${THR} und ${SAT} gemeinsam einzustellen, oder scrollen Sie auf ihm, um ${THR} zu verschieben; mit Shift oder Strg geht es in feinen Schritten. Die Tasten − und + (${q(w.zoomOut)}, ${q(w.zoomIn)}) ändern den gezeigten Pegelbereich von ${n(ZW.min)} … ${n(ZW.max, { sign: true })} dB bis hinunter zu ${n(ZN.min)} … ${n(ZN.max, { sign: true })} dB; die Wellenformansicht daneben folgt.`],
      ["Wellenformansicht", `Die letzten ${n(F.waveformSeconds)} Sekunden Clipping: Ausgang in Grau, Reduktion durch weiches Clipping in Gelb, durch hartes Clipping in Rot.`],
      ["Reduktionsanzeige", `Pegelreduktion (GR) je Kanal: weiches Clipping in Gelb, hartes Clipping in Rot. Das Feld ${q(w.max)} darunter legt das obere Ende der Skala fest, von ${n(F.grScale.min)} bis ${n(F.grScale.max)} dB (${n(F.grScale.initial)} dB beim Öffnen des Editors): Zahl eingeben und Enter drücken.`],
      ["Parameterregler", `${THR} (${n(P.threshold.min)} bis ${n(P.threshold.max)} dB), ${SAT} (${n(P.saturation.min)} bis ${n(P.saturation.max)} dB), ${DW} (${n(P.dryWet.min)} bis ${n(P.dryWet.max)} %) und ${OG} (${n(P.outputGain.min)} bis ${n(P.outputGain.max, { sign: true })} dB) in der Leiste ${q(w.controlsBar)} unten. Die Leiste ist anfangs geschlossen: Ein Klick öffnet sie, der Pfeil oben links schließt sie wieder; Kestrane merkt sich das auf diesem Computer. Ziehen oder scrollen Sie einen Regler, um ihn zu ändern (mit Shift oder Strg fein), klicken Sie auf seinen Wert, um einen einzutippen, und doppelklicken Sie ihn (oder Alt-Klick), um ihn zurückzusetzen.`],
      ["Ausgangsanzeige", `Endgültiger Ausgangspegel je Kanal mit Spitzenwert-Halten; die Zahlen zeigen die bisher höchste Spitze, rot, sobald der Ausgang über ${n(0)} dBFS ging. Ein Klick auf die Anzeige setzt die Spitzenwerte und Clip-Anzeigen zurück.`],
    ],
    faqHeading: "Häufige Fragen",
    faq: [
      ["Wo fange ich an?", [
        `Spielen Sie Ihren Track ab und wählen Sie im Menü neben der Taste ${w.zarn} (▼) ein Ziel: ${subtle}, ${normal} oder ${aggressive}. Zarn Adjust läuft sofort: Aus der lautesten Eingangsspitze der letzten ${n(F.zarn.windowSeconds)} Sekunden stellt es ${IG}, ${SAT} und ${THR} so ein, dass diese Spitze etwa so viel Pegelreduktion erhält.`,
        `Die Taste ${w.zarn} selbst nutzt das Ziel des aktiven Presets. ${w.init}, das Preset einer neuen Instanz, hat das Ziel ${n(F.init.target)} dB: Ein Druck auf ${w.zarn} stellt dann nur ${IG} so ein, dass die lauteste Spitze ${n(0)} dBFS erreicht, und nichts wird geclippt. Sie können auch ein Werks-Preset laden, dessen Ziel-GR zu Ihrem Material passt; steht ${q(w.autoZarn)} auf ${ON}, passt das Laden die Pegelstruktur des Presets an das an, was gerade spielt.`,
        `Verfeinern Sie dann: Formen Sie die Kurve mit dem Griff im Funktionsplot ② und bestimmen Sie den Charakter mit ${SAT} und ${DW} ⑤.`,
      ]],
      [`Wie setze ich ${IG} und ${SAT} ein?`, [
        `${IG} schiebt das Signal in die Kurve und ändert daher weiches und hartes Clipping. ${SAT} formt nur die Kurve unterhalb von ${n(0)} dBFS: Sie hebt den Pegel unterhalb von ${THR} um ihren Betrag an und rundet das Knie zwischen ${THR} und ${n(0)} dBFS. Eingang über ${n(0)} dBFS wird immer hart geclippt, wie auch immer ${SAT} steht.`,
        `Bewährter Ablauf: ${SAT} auf ${n(0)} dB stellen, die Menge an hartem Clipping mit ${IG} einstellen, dann das Knie mit dem Griff im Funktionsplot ② formen.`,
      ]],
      [`Welche Schwelle stellt der Parameter ${THR} dar?`, [
        `${THR} ist der Eingangspegel, ab dem weiches Clipping beginnt. Darunter ist die Kurve gerade: Das Signal ändert nur seinen Pegel, angehoben um ${SAT}. Darüber biegt sich die Kurve weich bis ${n(0)} dBFS.`,
        `${THR} wirkt also nur zusammen mit ${SAT}: Bei ${SAT} ${n(F.init.saturation)} dB, dem Wert einer neuen Instanz, ist die Kurve bis ${n(0)} dBFS gerade, ${THR} ändert nichts, und alles Clipping ist hart.`,
        `${SAT} kann höchstens minus ${THR} betragen (bei ${THR} ${n(CE.thresholdDb)} dB höchstens ${n(-CE.thresholdDb)} dB), damit der gerade Teil bei oder unter ${n(0)} dBFS endet. Der Editor hält das ein, indem er den anderen Wert mitführt: Wer bei ${THR} ${n(CE.thresholdDb)} dB für ${SAT} ${n(CE.saturationDb)} dB eintippt, setzt ${THR} auf ${n(-CE.saturationDb)} dB. Ein Host oder seine Automation kann mehr einstellen; dann wendet der Clipper die Grenze an, und Funktionsplot und Anzeigen zeigen die tatsächlich angewandte Kurve, während Regler und Host weiter den eingestellten Wert zeigen. (Ein Host zeigt den eigenen Wert jedes Parameters, und Kestrane ändert nicht hinter dem Rücken des Hosts einen Parameter, wenn ein anderer automatisiert wird.)`,
      ]],
      ["Wie funktioniert Zarn Adjust?", [
        `Zarn Adjust nimmt die lauteste Eingangsspitze der letzten ${n(F.zarn.windowSeconds)} Sekunden und berechnet daraus ${IG}, ${SAT} und ${THR} zurück, sodass diese Spitze etwa die Zielreduktion erhält. Die Form Ihrer Kurve (das Verhältnis von ${SAT} zu ${THR}) bleibt erhalten, und ${SAT} wird nie erhöht; liegt sie über dem Ziel, wird sie auf das Ziel gesenkt. Die neuen Werte gleiten ein, ${OG} folgt bei eingeschalteter Kopplung, und das Preset gilt als verändert (*).`,
        `Das Ziel: Das Menü neben der Taste bietet ${subtle}, ${normal} und ${aggressive}; eine Wahl dort führt Zarn Adjust einmal mit diesem Ziel aus. Die Taste nutzt immer das Ziel des aktiven Presets: die Ziel-GR eines Werks-Presets (${n(F.init.target)} dB bei ${w.init} und ${w.masterSafety}) oder ${n(F.zarn.userPresetTargetDb)} dB, solange ein Benutzer-Preset aktiv ist. Eine Wahl im Menü ändert das Ziel der Taste nicht.`,
        `Lag in den letzten ${n(F.zarn.windowSeconds)} Sekunden keine Spitze über ${n(F.zarn.tooQuietDb)} dBFS, ändert Zarn Adjust nichts und meldet ${q(w.tooQuiet)} Spielen Sie eine lautere Stelle ab und versuchen Sie es erneut.`,
        `${q(w.autoZarn)}: Solange dieser Schalter auf ${ON} steht (wie anfangs; er sitzt im Preset-Browser und in den Einstellungen als ${q(w.autoZarnSetting)}), führt das Laden eines Werks-Presets Zarn Adjust mit dem Ziel dieses Presets auf dem aus, was in den letzten ${n(F.zarn.windowSeconds)} Sekunden lief. Kurve und Mischung des Presets bleiben, aber sein ${IG} wird ersetzt (und wenn das Ziel unter seiner ${SAT} liegt, auch ${SAT} und ${THR}), und das Preset gilt als verändert: Wer ${w.masterSafety} auf einem Track mit Spitzen bei ${n(AZ.peakDb)} dBFS lädt, erhält ${IG} ${n(AZ.inputGainDb, { sign: true, decimals: 1 })} dB statt der ${n(MS.inputGain, { decimals: 1 })} dB des Presets. War der Eingang zu leise, gilt der eigene ${IG} des Presets. Benutzer-Presets laden immer so, wie sie gespeichert wurden. Stellen Sie ${q(w.autoZarn)} auf ${OFF}, um Werks-Presets genau so zu laden, wie sie sind.`,
      ]],
      [`Wie wähle ich ${w.oversampling} und ${ADAA}?`, [
        `Beides steht in den Einstellungen und gehört zu dieser Instanz: Es wird mit Ihrem Projekt und in Benutzer-Presets gespeichert. Eine neue Instanz beginnt mit ${START} und ${ADAA} ${START_ADAA ? ON : OFF}; ein Werks-Preset bringt seine eigenen Werte mit, die der Preset-Browser zeigt (${w.init} und die meisten anderen: ${BAL} mit ${ADAA} ${ON}; ${w.masterSafety}: ${OFF1X} mit ${ADAA} ${OFF}).`,
        `Für Sessions mit ${n(F.rates.common[0])} kHz oder ${n(F.rates.common[1])} kHz decken diese Kombinationen das meiste ab:`,
        [
          `${BAL} + ${ADAA} ${ON}: empfohlen; sauber und sparsam.`,
          `${QUAL} + ${ADAA} ${ON}: am wenigsten Aliasing, für heikles Material; braucht die meiste CPU.`,
          `${OFF1X} + ${ADAA} ${ON}: keine Oversampling-Filter, also keine Filterverzögerung und keine Spitzen über dem geclippten Pegel; ADAA bei 1x senkt die Höhen (bei ${n(F.adaa.rateKhz)} kHz etwa ${n(HIGH10.db)} dB bei ${n(HIGH10.khz)} kHz und ${n(HIGH20.db)} dB bei ${n(HIGH20.khz)} kHz).`,
          `${OFF1X} + ${ADAA} ${OFF}: die reine Kurve mit dem meisten Aliasing; für einen bewusst rauen Klang.`,
        ],
        `Ab ${n(F.rates.high)} kHz liegt das Aliasing größtenteils außerhalb des Hörbereichs: ${OFF1X} mit ${ADAA} ${ON} genügt meist, ${BAL} ist eine sichere Wahl für dichtes, helles Material.`,
        `Kestrane meldet dem Host in keinem Modus eine Latenz. Die Filter von ${BAL} und ${QUAL} verzögern das Signal um etwa ${n(F.filterDelay.balanced)} bzw. ${n(F.filterDelay.quality)} Samples (bei ${n(F.adaa.rateKhz)} kHz etwa ${n(F.filterDelay.ms)} ms), und der Host gleicht das nicht aus: Neben einer anderen Spur mit demselben Signal ist die Spur mit Kestrane um diese Zeit verspätet.`,
      ], ANCHOR],
      [`Selbst mit hartem Clipping bei ${n(0)} dB liegt der Ausgang manchmal über ${n(0)} dB.`, [
        `Das liegt am Oversampling. Bei der erhöhten Rate hält die Kurve jedes Sample bei oder unter ${n(0)} dBFS, aber die Filter, die das Signal auf die Rate der Session zurückführen, nehmen den geclippten Flanken ihre höchsten Obertöne und verschieben deren Phase, und die Wellenform, die sie daraus neu bilden, kann über den geclippten Pegel steigen.`,
        `Wie weit, hängt vom Material ab: Ein ins Clipping gefahrener Sinuston von ${n(TONE1.khz)} kHz kommt etwa ${n(TONE1.db)} dB darüber heraus, einer von ${n(TONE5.khz)} kHz etwa ${n(TONE5.db)} dB, dichtes, hart gefahrenes Material (ein ganzer Mix, Rauschen) ${n(DENSE_LOW)} bis ${n(DENSE_HIGH)} dB. Bei dichtem Material heben die Filter die Spitzen auch an, wenn nichts geclippt wird: Rauschen mit Vollaussteuerung kommt mit etwa ${n(F.overshoot.unclippedNoiseDb, { sign: true })} dBFS heraus. Die Ausgangsanzeige ⑥ zeigt solche Spitzen rot.`,
        `Für strikte Spitzen nutzen Sie ${OFF1X}: Ohne Filter hinter der Kurve überschreitet bei ${DW} ${n(MS.dryWet)} % keine Spitze ${n(0)} dBFS (vor ${OG}). Oder behalten Sie hier das Oversampling und setzen Sie eine weitere Instanz dahinter, mit dem Preset ${w.masterSafety} (${OFF1X}, ${ADAA} ${OFF}, ${THR} ${n(MS.threshold)} dB, ${OG} ${n(MS.outputGain)} dB). Laden Sie es mit ${q(w.autoZarn)} auf ${OFF} oder stellen Sie danach sein ${IG} auf ${n(MS.inputGain, { decimals: 1 })} dB zurück, sonst verschiebt Auto Zarn sein ${IG} passend zum Material (siehe „Wie funktioniert Zarn Adjust?“).`,
      ]],
      [`Verursacht ein niedrigeres ${DW} Phasenprobleme?`, [
        `Nicht mit ${ADAA} ${OFF}: Das trockene Signal durchläuft dieselben Oversampling-Filter wie das bearbeitete, daher haben beide bei jeder Einstellung von ${DW} dieselbe Verzögerung.`,
        `Mit ${ADAA} ${ON} kommt das bearbeitete Signal ein halbes Sample später, weil ADAA jedes Sample mit dem vorigen mittelt. Bei ${OFF1X} ist es ein halbes Sample der Session-Rate, und das zeigt sich beim Mischen: Bei ${DW} ${n(F.adaa.halfMix)} % und ${n(F.adaa.rateKhz)} kHz fallen die Höhen um etwa ${n(-HIGH10.mixedDb)} dB bei ${n(HIGH10.khz)} kHz und ${n(-HIGH20.mixedDb)} dB bei ${n(HIGH20.khz)} kHz (das bearbeitete Signal allein: ${n(-HIGH10.db)} und ${n(-HIGH20.db)} dB). Bei ${BAL} und ${QUAL} liegt das halbe Sample bei der erhöhten Rate, nur 1/${n(RF[0])} oder 1/${n(RF[1])} Sample der Session-Rate, und die Mischung ändert sich um weniger als ${n(F.adaa.raisedRateMixDb)} dB.`,
      ]],
    ],
  };
};

const fr: Texts = (w, { n, q }) => {
  const { subtle, normal, aggressive, IG, OG, SAT, THR, DW, ADAA, OFF1X, BAL, QUAL, START, START_ADAA } = names(w);
  const ON = q(w.on), OFF = q(w.off);
  return {
    title: "Guide d’utilisation de Kestrane",
    diagramAlt: "L’éditeur de Kestrane et ses zones numérotées",
    controlsHeading: "Commandes",
    intro: [
      `En haut de l’éditeur : la barre des préréglages, où < et > passent d’un préréglage à l’autre et où un clic sur le nom ouvre le navigateur de préréglages (un * après le nom signale que vous avez modifié le préréglage depuis son chargement) ; le bouton ${w.zarn} et son menu ▼ (voir la FAQ) ; le bouton ?, qui ouvre ce guide ; et le bouton en forme d’engrenage, qui ouvre les réglages.`,
      `Le navigateur liste les préréglages ${q(w.factory)}, puis vos préréglages ${q(w.user)}. Un clic sur un préréglage affiche sa description, sa réduction de gain visée et ses valeurs ; un double-clic ou ${q(w.load)} le charge. ${q(w.saveCurrent)} conserve les réglages actuels, suréchantillonnage et ADAA compris, comme préréglage utilisateur ; son menu propose ${q(w.update)}, ${q(w.rename)} et ${q(w.delete)}. L’interrupteur ${q(w.autoZarn)}, en haut, est expliqué dans la FAQ. Échap ferme le navigateur.`,
      `Les réglages contiennent ${q(w.adaa)} et ${q(w.oversampling)}, propres à cette instance et enregistrés avec votre projet, ainsi que ${q(w.frameRate)}, ${q(w.hoverHelp)}, ${q(w.autoZarnSetting)}, ${q(w.language)} et ${q(w.consent)}, qui valent pour Kestrane sur cet ordinateur, et ${q(w.supportFile)}, qui crée un fichier à joindre quand vous signalez un problème. Avec ${q(w.hoverHelp)} sur ${ON}, le pointeur posé sur une commande indique son rôle.`,
    ],
    controls: [
      [IG, `Niveau avant l’écrêtage, de ${n(P.inputGain.min)} à ${n(P.inputGain.max, { sign: true })} dB. L’augmenter pousse davantage l’écrêteur, vers l’écrêtage doux comme dur. Le bouton de liaison sous le potentiomètre (${q(w.gainLink)}) fait varier le ${OG} d’autant en sens inverse, de sorte que le niveau reste à peu près le même quand vous dosez l’écrêtage.`],
      ["Courbe de transfert", `La courbe d’écrêtage : niveau d’entrée en abscisse, niveau de sortie en ordonnée ; le point sur la courbe montre où tombent les crêtes de l’entrée (après le ${IG}). Faites glisser la poignée au coude pour régler ${THR} et ${SAT} ensemble, ou faites défiler sur elle pour déplacer le ${THR} ; avec Maj ou Ctrl, le réglage est fin. Les boutons − et + (${q(w.zoomOut)}, ${q(w.zoomIn)}) changent la plage de niveaux affichée, de ${n(ZW.min)} … ${n(ZW.max, { sign: true })} dB jusqu’à ${n(ZN.min)} … ${n(ZN.max, { sign: true })} dB ; la vue de forme d’onde voisine suit.`],
      ["Vue de forme d’onde", `Les ${n(F.waveformSeconds)} dernières secondes d’écrêtage : sortie en gris, réduction par écrêtage doux en jaune, par écrêtage dur en rouge.`],
      ["Indicateur de réduction", `Réduction de gain (GR) par canal : écrêtage doux en jaune, écrêtage dur en rouge. Le champ ${q(w.max)} en dessous fixe le haut de l’échelle, de ${n(F.grScale.min)} à ${n(F.grScale.max)} dB (${n(F.grScale.initial)} dB à l’ouverture de l’éditeur) : saisissez un nombre et appuyez sur Entrée.`],
      ["Réglages des paramètres", `${THR} (${n(P.threshold.min)} à ${n(P.threshold.max)} dB), ${SAT} (${n(P.saturation.min)} à ${n(P.saturation.max)} dB), ${DW} (${n(P.dryWet.min)} à ${n(P.dryWet.max)} %) et ${OG} (${n(P.outputGain.min)} à ${n(P.outputGain.max, { sign: true })} dB), dans la barre ${q(w.controlsBar)} en bas. La barre est d’abord fermée : un clic l’ouvre, la flèche en haut à gauche la referme ; Kestrane s’en souvient sur cet ordinateur. Faites glisser ou défiler un potentiomètre pour le régler (Maj ou Ctrl : réglage fin), cliquez sur sa valeur pour en saisir une, et double-cliquez dessus (ou Alt-clic) pour le réinitialiser.`],
      ["Indicateur de sortie", `Niveau de sortie final de chaque canal avec maintien des crêtes ; les nombres indiquent la plus haute crête jusqu’ici, en rouge dès que la sortie a dépassé ${n(0)} dBFS. Un clic sur l’indicateur réinitialise les crêtes et les témoins d’écrêtage.`],
    ],
    faqHeading: "Questions fréquentes",
    faq: [
      ["Par où commencer ?", [
        `Lancez la lecture et choisissez une cible dans le menu à côté du bouton ${w.zarn} (▼) : ${subtle}, ${normal} ou ${aggressive}. Zarn Adjust s’exécute aussitôt : à partir de la crête d’entrée la plus forte des ${n(F.zarn.windowSeconds)} dernières secondes, il règle le ${IG}, la ${SAT} et le ${THR} pour que cette crête reçoive à peu près cette réduction de gain.`,
        `Le bouton ${w.zarn} lui-même utilise la cible du préréglage actif. ${w.init}, le préréglage d’une nouvelle instance, a une cible de ${n(F.init.target)} dB : appuyer sur ${w.zarn} ne fait alors que régler le ${IG} pour que la crête la plus forte atteigne ${n(0)} dBFS, sans rien écrêter. Vous pouvez aussi charger un préréglage d’usine dont la GR cible convient à votre source ; avec ${q(w.autoZarn)} sur ${ON}, le chargement adapte le gain du préréglage à ce qui est joué.`,
        `Affinez ensuite : modelez la courbe avec la poignée de la courbe de transfert ② et réglez le caractère avec la ${SAT} et le ${DW} ⑤.`,
      ]],
      [`Comment utiliser le ${IG} et la ${SAT} ?`, [
        `Le ${IG} pousse le signal dans la courbe et change donc l’écrêtage doux comme dur. La ${SAT} ne façonne que la courbe sous ${n(0)} dBFS : elle élève d’autant le niveau sous le ${THR} et arrondit le coude entre le ${THR} et ${n(0)} dBFS. Une entrée au-dessus de ${n(0)} dBFS est toujours écrêtée en dur, quelle que soit la ${SAT}.`,
        `Méthode conseillée : ${SAT} à ${n(0)} dB, dosez l’écrêtage dur avec le ${IG}, puis modelez le coude avec la poignée de la courbe de transfert ②.`,
      ]],
      [`Quel seuil le paramètre ${THR} représente-t-il ?`, [
        `Le ${THR} est le niveau d’entrée où commence l’écrêtage doux. En dessous, la courbe est droite : le signal ne change que de niveau, élevé par la ${SAT}. Au-dessus, la courbe s’infléchit doucement jusqu’à ${n(0)} dBFS.`,
        `Le ${THR} n’agit donc qu’avec la ${SAT} : à ${SAT} ${n(F.init.saturation)} dB, valeur d’une nouvelle instance, la courbe est droite jusqu’à ${n(0)} dBFS, le ${THR} ne change rien et tout l’écrêtage est dur.`,
        `La ${SAT} vaut au plus l’opposé du ${THR} (pour un ${THR} de ${n(CE.thresholdDb)} dB, au plus ${n(-CE.thresholdDb)} dB), afin que la partie droite s’arrête à ${n(0)} dBFS ou en dessous. L’éditeur respecte cette limite en déplaçant l’autre valeur : saisir ${n(CE.saturationDb)} dB de ${SAT} avec un ${THR} de ${n(CE.thresholdDb)} dB amène le ${THR} à ${n(-CE.saturationDb)} dB. Un hôte ou son automation peut régler davantage ; l’écrêteur applique alors la limite, et la courbe de transfert et les indicateurs montrent la courbe réellement appliquée, tandis que le potentiomètre et l’hôte affichent toujours la valeur réglée. (Un hôte affiche la valeur propre de chaque paramètre, et Kestrane ne modifie pas un paramètre à l’insu de l’hôte quand un autre est automatisé.)`,
      ]],
      ["Comment fonctionne Zarn Adjust ?", [
        `Zarn Adjust prend la crête d’entrée la plus forte des ${n(F.zarn.windowSeconds)} dernières secondes et en déduit le ${IG}, la ${SAT} et le ${THR} pour que cette crête reçoive à peu près la réduction visée. Il garde la forme de votre courbe (le rapport de la ${SAT} au ${THR}) et n’augmente jamais la ${SAT} ; il l’abaisse à la cible quand elle la dépasse. Les nouvelles valeurs glissent en place, le ${OG} suit quand la liaison des gains est active, et le préréglage apparaît comme modifié (*).`,
        `La cible : le menu à côté du bouton propose ${subtle}, ${normal} et ${aggressive} ; choisir l’une exécute Zarn Adjust une fois avec cette cible. Le bouton utilise toujours la cible du préréglage actif : la GR cible d’un préréglage d’usine (${n(F.init.target)} dB pour ${w.init} et ${w.masterSafety}), ou ${n(F.zarn.userPresetTargetDb)} dB tant qu’un préréglage utilisateur est actif. Un choix dans le menu ne change pas la cible du bouton.`,
        `Si aucune crête des ${n(F.zarn.windowSeconds)} dernières secondes ne dépassait ${n(F.zarn.tooQuietDb)} dBFS, Zarn Adjust ne change rien et affiche ${q(w.tooQuiet)} Jouez un passage plus fort, puis réessayez.`,
        `${q(w.autoZarn)} : tant qu’il est sur ${ON} (comme au départ ; l’interrupteur se trouve dans le navigateur de préréglages et, dans les réglages, sous le nom ${q(w.autoZarnSetting)}), charger un préréglage d’usine exécute Zarn Adjust avec la cible de ce préréglage sur ce qui a été joué pendant les ${n(F.zarn.windowSeconds)} dernières secondes. La courbe et le mélange du préréglage restent, mais son ${IG} est remplacé (ainsi que la ${SAT} et le ${THR} quand la cible est inférieure à sa ${SAT}), et le préréglage apparaît comme modifié : charger ${w.masterSafety} sur une piste dont les crêtes atteignent ${n(AZ.peakDb)} dBFS règle le ${IG} sur ${n(AZ.inputGainDb, { sign: true, decimals: 1 })} dB au lieu des ${n(MS.inputGain, { decimals: 1 })} dB du préréglage. Si l’entrée était trop faible, le ${IG} propre au préréglage est utilisé. Les préréglages utilisateur se chargent toujours tels qu’ils ont été enregistrés. Mettez ${q(w.autoZarn)} sur ${OFF} pour charger les préréglages d’usine tels quels.`,
      ]],
      ["Comment choisir le suréchantillonnage et l’ADAA ?", [
        `Les deux se trouvent dans les réglages et appartiennent à cette instance : ils sont enregistrés avec votre projet et dans les préréglages utilisateur. Une nouvelle instance démarre en ${START} avec ${ADAA} sur ${START_ADAA ? ON : OFF} ; un préréglage d’usine apporte les siens, affichés dans le navigateur (${w.init} et la plupart des autres : ${BAL} avec ${ADAA} sur ${ON} ; ${w.masterSafety} : ${OFF1X} avec ${ADAA} sur ${OFF}).`,
        `Pour des sessions à ${n(F.rates.common[0])} kHz ou ${n(F.rates.common[1])} kHz, ces combinaisons couvrent la plupart des besoins :`,
        [
          `${BAL} + ${ADAA} ${ON} : recommandé ; propre et léger.`,
          `${QUAL} + ${ADAA} ${ON} : le moins de repliement, pour les sources délicates ; le plus gourmand en CPU.`,
          `${OFF1X} + ${ADAA} ${ON} : aucun filtre de suréchantillonnage, donc ni retard de filtre ni crête au-dessus du niveau écrêté ; l’ADAA à 1x atténue les aigus (à ${n(F.adaa.rateKhz)} kHz, environ ${n(HIGH10.db)} dB à ${n(HIGH10.khz)} kHz et ${n(HIGH20.db)} dB à ${n(HIGH20.khz)} kHz).`,
          `${OFF1X} + ${ADAA} ${OFF} : la courbe brute, avec le plus de repliement ; pour un son volontairement granuleux.`,
        ],
        `À partir de ${n(F.rates.high)} kHz, le repliement tombe surtout hors de la bande audible : ${OFF1X} avec ${ADAA} sur ${ON} suffit en général, et ${BAL} reste un choix sûr pour les sources denses et brillantes.`,
        `Kestrane n’annonce aucune latence à l’hôte, quel que soit le mode. Les filtres de ${BAL} et ${QUAL} retardent le signal d’environ ${n(F.filterDelay.balanced)} et ${n(F.filterDelay.quality)} échantillons (environ ${n(F.filterDelay.ms)} ms à ${n(F.adaa.rateKhz)} kHz), et l’hôte ne le compense pas : à côté d’une autre piste portant le même signal, celle qui passe par Kestrane est en retard d’autant.`,
      ], ANCHOR],
      [`Même avec un écrêtage dur à ${n(0)} dB, la sortie dépasse parfois ${n(0)} dB.`, [
        `Cela vient du suréchantillonnage. À la fréquence élevée, la courbe maintient chaque échantillon à ${n(0)} dBFS ou en dessous, mais les filtres qui ramènent le signal à la fréquence de la session retirent aux fronts écrêtés leurs harmoniques les plus hautes et décalent leur phase, et la forme d’onde qu’ils reconstruisent peut dépasser le niveau écrêté.`,
        `De combien, cela dépend de la source : une sinusoïde de ${n(TONE1.khz)} kHz poussée dans l’écrêtage ressort environ ${n(TONE1.db)} dB au-dessus, une de ${n(TONE5.khz)} kHz environ ${n(TONE5.db)} dB, une source dense poussée fort (un mix entier, du bruit) de ${n(DENSE_LOW)} à ${n(DENSE_HIGH)} dB. Sur une source dense, les filtres relèvent les crêtes même sans écrêtage : un bruit à pleine échelle ressort vers ${n(F.overshoot.unclippedNoiseDb, { sign: true })} dBFS. L’indicateur de sortie ⑥ montre ces crêtes en rouge.`,
        `Pour des crêtes strictes, utilisez ${OFF1X} : sans filtre après la courbe, aucune crête ne dépasse ${n(0)} dBFS avec le ${DW} à ${n(MS.dryWet)} % (avant le ${OG}). Ou gardez ici le suréchantillonnage et placez une autre instance après celle-ci, avec le préréglage ${w.masterSafety} (${OFF1X}, ${ADAA} sur ${OFF}, ${THR} à ${n(MS.threshold)} dB, ${OG} à ${n(MS.outputGain)} dB). Chargez-le avec ${q(w.autoZarn)} sur ${OFF}, ou ramenez ensuite son ${IG} à ${n(MS.inputGain, { decimals: 1 })} dB : sinon Auto Zarn déplace son ${IG} selon la source (voir « Comment fonctionne Zarn Adjust ? »).`,
      ]],
      [`Baisser le ${DW} cause-t-il des problèmes de phase ?`, [
        `Pas avec ${ADAA} sur ${OFF} : le signal sec passe par les mêmes filtres de suréchantillonnage que le signal traité, les deux gardent donc le même retard à tout réglage du ${DW}.`,
        `Avec ${ADAA} sur ${ON}, le signal traité arrive un demi-échantillon plus tard, car l’ADAA fait la moyenne de chaque échantillon avec le précédent. En ${OFF1X}, ce demi-échantillon est à la fréquence de la session et s’entend au mélange : avec le ${DW} à ${n(F.adaa.halfMix)} % et à ${n(F.adaa.rateKhz)} kHz, les aigus baissent d’environ ${n(-HIGH10.mixedDb)} dB à ${n(HIGH10.khz)} kHz et ${n(-HIGH20.mixedDb)} dB à ${n(HIGH20.khz)} kHz (le signal traité seul : ${n(-HIGH10.db)} et ${n(-HIGH20.db)} dB). En ${BAL} et ${QUAL}, le demi-échantillon est à la fréquence élevée, soit 1/${n(RF[0])} ou 1/${n(RF[1])} d’échantillon à la fréquence de la session, et le mélange change de moins de ${n(F.adaa.raisedRateMixDb)} dB.`,
      ]],
    ],
  };
};

const es: Texts = (w, { n, q }) => {
  const { subtle, normal, aggressive, IG, OG, SAT, THR, DW, ADAA, OFF1X, BAL, QUAL, START, START_ADAA } = names(w);
  const ON = q(w.on), OFF = q(w.off);
  return {
    title: "Guía del usuario de Kestrane",
    diagramAlt: "El editor de Kestrane con sus zonas numeradas",
    controlsHeading: "Controles",
    intro: [
      `En la parte superior del editor: la barra de presets, donde < y > recorren los presets y un clic en el nombre abre el navegador de presets (un * tras el nombre indica que ha cambiado el preset después de cargarlo); el botón ${w.zarn} con su menú ▼ (véanse las preguntas frecuentes); el botón ?, que abre esta guía; y el botón del engranaje, que abre los ajustes.`,
      `El navegador muestra primero los presets de ${q(w.factory)} y después sus presets de ${q(w.user)}. Un clic en un preset muestra su descripción, su reducción de ganancia objetivo y sus valores; un doble clic o ${q(w.load)} lo carga. ${q(w.saveCurrent)} guarda los ajustes actuales, sobremuestreo y ADAA incluidos, como preset de usuario; su menú ofrece ${q(w.update)}, ${q(w.rename)} y ${q(w.delete)}. El interruptor ${q(w.autoZarn)} de arriba se explica en las preguntas frecuentes. Escape cierra el navegador.`,
      `Los ajustes contienen ${q(w.adaa)} y ${q(w.oversampling)}, que pertenecen a esta instancia y se guardan con su proyecto; ${q(w.frameRate)}, ${q(w.hoverHelp)}, ${q(w.autoZarnSetting)}, ${q(w.language)} y ${q(w.consent)}, que valen para Kestrane en este ordenador, y ${q(w.supportFile)}, que crea un archivo para adjuntar cuando informe de un problema. Con ${q(w.hoverHelp)} en ${ON}, al dejar el puntero sobre un control se muestra lo que hace.`,
    ],
    controls: [
      [IG, `Nivel antes del recorte, de ${n(P.inputGain.min)} a ${n(P.inputGain.max, { sign: true })} dB. Subirla lleva el clipper con más fuerza, tanto al recorte suave como al duro. El botón de vínculo bajo el mando (${q(w.gainLink)}) mueve la ${OG} la misma cantidad en sentido contrario, de modo que el nivel se mantiene casi igual mientras cambia cuánto empuja el clipper.`],
      ["Gráfico de función", `La curva de recorte: nivel de entrada en horizontal, nivel de salida en vertical; el punto sobre la curva muestra dónde caen los picos de la entrada (tras la ${IG}). Arrastre el tirador del codo para ajustar ${THR} y ${SAT} a la vez, o use la rueda sobre él para mover el ${THR}; con Mayús o Ctrl, el ajuste es fino. Los botones − y + (${q(w.zoomOut)}, ${q(w.zoomIn)}) cambian el rango de niveles mostrado, de ${n(ZW.min)} … ${n(ZW.max, { sign: true })} dB hasta ${n(ZN.min)} … ${n(ZN.max, { sign: true })} dB; la vista de forma de onda de al lado lo sigue.`],
      ["Vista de forma de onda", `Los últimos ${n(F.waveformSeconds)} segundos de recorte: salida en gris, reducción por recorte suave en amarillo y por recorte duro en rojo.`],
      ["Medidor de reducción", `Reducción de ganancia (GR) por canal: recorte suave en amarillo, recorte duro en rojo. El campo ${q(w.max)} de debajo fija el tope de la escala, de ${n(F.grScale.min)} a ${n(F.grScale.max)} dB (${n(F.grScale.initial)} dB al abrir el editor): escriba un número y pulse Intro.`],
      ["Controles de parámetros", `${THR} (${n(P.threshold.min)} a ${n(P.threshold.max)} dB), ${SAT} (${n(P.saturation.min)} a ${n(P.saturation.max)} dB), ${DW} (${n(P.dryWet.min)} a ${n(P.dryWet.max)} %) y ${OG} (${n(P.outputGain.min)} a ${n(P.outputGain.max, { sign: true })} dB), en la barra ${q(w.controlsBar)} de abajo. La barra empieza cerrada: un clic la abre y la flecha de arriba a la izquierda la vuelve a cerrar; Kestrane lo recuerda en este ordenador. Arrastre un mando o use la rueda sobre él para cambiarlo (Mayús o Ctrl: ajuste fino), haga clic en su valor para escribir uno y doble clic en el mando (o Alt + clic) para restablecerlo.`],
      ["Medidor de salida", `Nivel de salida final de cada canal con retención de picos; las cifras muestran el pico más alto hasta ahora, en rojo en cuanto la salida pasó de ${n(0)} dBFS. Un clic en el medidor restablece los picos y los indicadores de recorte.`],
    ],
    faqHeading: "Preguntas frecuentes",
    faq: [
      ["¿Por dónde empiezo?", [
        `Reproduzca su pista y elija un objetivo en el menú junto al botón ${w.zarn} (▼): ${subtle}, ${normal} o ${aggressive}. Zarn Adjust se ejecuta al momento: a partir del pico de entrada más alto de los últimos ${n(F.zarn.windowSeconds)} segundos, ajusta la ${IG}, la ${SAT} y el ${THR} para que ese pico reciba aproximadamente esa reducción de ganancia.`,
        `El propio botón ${w.zarn} usa el objetivo del preset activo. ${w.init}, el preset de una instancia nueva, tiene un objetivo de ${n(F.init.target)} dB: pulsar ${w.zarn} entonces solo ajusta la ${IG} para que el pico más alto llegue a ${n(0)} dBFS, sin recortar nada. También puede cargar un preset de fábrica cuya GR objetivo convenga a su material; con ${q(w.autoZarn)} en ${ON}, al cargarlo se adapta la ganancia del preset a lo que está sonando.`,
        `Después, afine: dé forma a la curva con el tirador del gráfico de función ② y defina el carácter con la ${SAT} y el ${DW} ⑤.`,
      ]],
      [`¿Cómo uso la ${IG} frente a la ${SAT}?`, [
        `La ${IG} empuja la señal hacia la curva, así que cambia el recorte suave y el duro. La ${SAT} solo da forma a la curva por debajo de ${n(0)} dBFS: eleva en su valor el nivel por debajo del ${THR} y redondea el codo entre el ${THR} y ${n(0)} dBFS. La entrada por encima de ${n(0)} dBFS siempre se recorta en duro, sea cual sea la ${SAT}.`,
        `Un buen método: ${SAT} a ${n(0)} dB, ajuste la cantidad de recorte duro con la ${IG} y dé forma al codo con el tirador del gráfico de función ②.`,
      ]],
      [`¿Qué umbral representa el parámetro ${THR}?`, [
        `El ${THR} es el nivel de entrada donde empieza el recorte suave. Por debajo, la curva es recta: la señal solo cambia de nivel, elevada por la ${SAT}. Por encima, la curva se dobla suavemente hasta ${n(0)} dBFS.`,
        `Así que el ${THR} solo actúa junto con la ${SAT}: con la ${SAT} a ${n(F.init.saturation)} dB, el valor de una instancia nueva, la curva es recta hasta ${n(0)} dBFS, el ${THR} no cambia nada y todo el recorte es duro.`,
        `La ${SAT} puede valer como mucho el opuesto del ${THR} (con un ${THR} de ${n(CE.thresholdDb)} dB, como mucho ${n(-CE.thresholdDb)} dB), para que la parte recta termine en ${n(0)} dBFS o por debajo. El editor lo respeta moviendo el otro valor: escribir ${n(CE.saturationDb)} dB de ${SAT} con un ${THR} de ${n(CE.thresholdDb)} dB lleva el ${THR} a ${n(-CE.saturationDb)} dB. Un host o su automatización puede ajustar más; entonces el clipper aplica el límite, y el gráfico de función y los medidores muestran la curva realmente aplicada, mientras que el mando y el host siguen mostrando el valor ajustado. (Un host muestra el valor propio de cada parámetro, y Kestrane no cambia un parámetro a espaldas del host cuando se automatiza otro.)`,
      ]],
      ["¿Cómo funciona Zarn Adjust?", [
        `Zarn Adjust toma el pico de entrada más alto de los últimos ${n(F.zarn.windowSeconds)} segundos y calcula hacia atrás la ${IG}, la ${SAT} y el ${THR} para que ese pico reciba aproximadamente la reducción objetivo. Conserva la forma de su curva (la relación entre ${SAT} y ${THR}) y nunca sube la ${SAT}; la baja al objetivo cuando lo supera. Los nuevos valores se deslizan hasta su sitio, la ${OG} los acompaña si el vínculo de ganancia está activo, y el preset aparece como modificado (*).`,
        `El objetivo: el menú junto al botón ofrece ${subtle}, ${normal} y ${aggressive}; elegir uno ejecuta Zarn Adjust una vez con ese objetivo. El botón usa siempre el objetivo del preset activo: la GR objetivo de un preset de fábrica (${n(F.init.target)} dB para ${w.init} y ${w.masterSafety}), o ${n(F.zarn.userPresetTargetDb)} dB mientras haya un preset de usuario activo. Elegir en el menú no cambia el objetivo del botón.`,
        `Si ningún pico de los últimos ${n(F.zarn.windowSeconds)} segundos superó ${n(F.zarn.tooQuietDb)} dBFS, Zarn Adjust no cambia nada y muestra ${q(w.tooQuiet)} Reproduzca un pasaje más fuerte y vuelva a intentarlo.`,
        `${q(w.autoZarn)}: mientras está en ${ON} (como al principio; el interruptor está en el navegador de presets y, en los ajustes, como ${q(w.autoZarnSetting)}), cargar un preset de fábrica ejecuta Zarn Adjust con el objetivo de ese preset sobre lo que sonó en los últimos ${n(F.zarn.windowSeconds)} segundos. La curva y la mezcla del preset se mantienen, pero su ${IG} se sustituye (y también la ${SAT} y el ${THR} cuando el objetivo es menor que su ${SAT}), y el preset aparece como modificado: cargar ${w.masterSafety} en una pista con picos de ${n(AZ.peakDb)} dBFS pone la ${IG} en ${n(AZ.inputGainDb, { sign: true, decimals: 1 })} dB en lugar de los ${n(MS.inputGain, { decimals: 1 })} dB del preset. Si la entrada era demasiado baja, se usa la ${IG} propia del preset. Los presets de usuario se cargan siempre tal como se guardaron. Ponga ${q(w.autoZarn)} en ${OFF} para cargar los presets de fábrica tal cual.`,
      ]],
      ["¿Cómo elijo el sobremuestreo y el ADAA?", [
        `Ambos están en los ajustes y pertenecen a esta instancia: se guardan con su proyecto y en los presets de usuario. Una instancia nueva empieza con ${START} y ${ADAA} en ${START_ADAA ? ON : OFF}; un preset de fábrica trae los suyos, que muestra el navegador (${w.init} y la mayoría de los demás: ${BAL} con ${ADAA} en ${ON}; ${w.masterSafety}: ${OFF1X} con ${ADAA} en ${OFF}).`,
        `Para sesiones a ${n(F.rates.common[0])} kHz o ${n(F.rates.common[1])} kHz, estas combinaciones cubren casi todo:`,
        [
          `${BAL} + ${ADAA} ${ON}: la recomendada; limpia y ligera.`,
          `${QUAL} + ${ADAA} ${ON}: el menor aliasing, para material delicado; la que más CPU usa.`,
          `${OFF1X} + ${ADAA} ${ON}: sin filtros de sobremuestreo, así que sin retardo de filtro ni picos por encima del nivel recortado; el ADAA a 1x atenúa los agudos (a ${n(F.adaa.rateKhz)} kHz, unos ${n(HIGH10.db)} dB a ${n(HIGH10.khz)} kHz y ${n(HIGH20.db)} dB a ${n(HIGH20.khz)} kHz).`,
          `${OFF1X} + ${ADAA} ${OFF}: la curva sin más, con el mayor aliasing; para un sonido áspero a propósito.`,
        ],
        `A ${n(F.rates.high)} kHz o más, el aliasing cae sobre todo fuera de la banda audible: ${OFF1X} con ${ADAA} en ${ON} suele bastar, y ${BAL} es una opción segura para material denso y brillante.`,
        `Kestrane no comunica ninguna latencia al host, en ningún modo. Los filtros de ${BAL} y ${QUAL} retrasan la señal unas ${n(F.filterDelay.balanced)} y ${n(F.filterDelay.quality)} muestras (unos ${n(F.filterDelay.ms)} ms a ${n(F.adaa.rateKhz)} kHz), y el host no lo compensa: junto a otra pista con la misma señal, la que pasa por Kestrane va retrasada en esa medida.`,
      ], ANCHOR],
      [`Incluso con recorte duro a ${n(0)} dB, la salida a veces supera ${n(0)} dB.`, [
        `Se debe al sobremuestreo. A la frecuencia elevada, la curva mantiene cada muestra en ${n(0)} dBFS o por debajo, pero los filtros que devuelven la señal a la frecuencia de la sesión quitan a los flancos recortados sus armónicos más altos y desplazan su fase, y la forma de onda que reconstruyen puede superar el nivel recortado.`,
        `Cuánto depende del material: un tono de ${n(TONE1.khz)} kHz llevado al recorte sale unos ${n(TONE1.db)} dB por encima; uno de ${n(TONE5.khz)} kHz, unos ${n(TONE5.db)} dB; un material denso llevado con fuerza (una mezcla completa, ruido), de ${n(DENSE_LOW)} a ${n(DENSE_HIGH)} dB. En material denso, los filtros elevan los picos aunque no se recorte nada: un ruido a escala completa sale a unos ${n(F.overshoot.unclippedNoiseDb, { sign: true })} dBFS. El medidor de salida ⑥ muestra esos picos en rojo.`,
        `Para picos estrictos, use ${OFF1X}: sin filtro tras la curva, ningún pico supera ${n(0)} dBFS con el ${DW} al ${n(MS.dryWet)} % (antes de la ${OG}). O mantenga aquí el sobremuestreo y ponga otra instancia detrás de esta con el preset ${w.masterSafety} (${OFF1X}, ${ADAA} en ${OFF}, ${THR} a ${n(MS.threshold)} dB, ${OG} a ${n(MS.outputGain)} dB). Cárguelo con ${q(w.autoZarn)} en ${OFF}, o devuelva después su ${IG} a ${n(MS.inputGain, { decimals: 1 })} dB: si no, Auto Zarn mueve su ${IG} según el material (véase «¿Cómo funciona Zarn Adjust?»).`,
      ]],
      [`¿Bajar el ${DW} causa problemas de fase?`, [
        `No con ${ADAA} en ${OFF}: la señal seca pasa por los mismos filtros de sobremuestreo que la procesada, así que ambas tienen el mismo retardo con cualquier ajuste de ${DW}.`,
        `Con ${ADAA} en ${ON}, la señal procesada llega media muestra más tarde, porque el ADAA promedia cada muestra con la anterior. En ${OFF1X}, esa media muestra es de la frecuencia de la sesión y se nota al mezclar: con el ${DW} al ${n(F.adaa.halfMix)} % y a ${n(F.adaa.rateKhz)} kHz, los agudos bajan unos ${n(-HIGH10.mixedDb)} dB a ${n(HIGH10.khz)} kHz y ${n(-HIGH20.mixedDb)} dB a ${n(HIGH20.khz)} kHz (la señal procesada sola: ${n(-HIGH10.db)} y ${n(-HIGH20.db)} dB). En ${BAL} y ${QUAL}, la media muestra es de la frecuencia elevada, solo 1/${n(RF[0])} o 1/${n(RF[1])} de muestra a la frecuencia de la sesión, y la mezcla cambia menos de ${n(F.adaa.raisedRateMixDb)} dB.`,
      ]],
    ],
  };
};

const zhHans: Texts = (w, { n, q }) => {
  const { subtle, normal, aggressive, IG, OG, SAT, THR, DW, ADAA, OFF1X, BAL, QUAL, START, START_ADAA } = names(w);
  const ON = q(w.on), OFF = q(w.off);
  return {
    title: "Kestrane 用户指南",
    diagramAlt: "带编号区域的 Kestrane 编辑器",
    controlsHeading: "控件",
    intro: [
      `编辑器顶部依次是：预设栏（用 < 和 > 逐个切换预设，单击名称打开预设浏览器；名称后的 * 表示加载后修改过该预设）、带 ▼ 菜单的 ${w.zarn} 按钮（见常见问题）、打开本指南的 ? 按钮，以及打开设置的齿轮按钮。`,
      `预设浏览器先列出${q(w.factory)}预设，再列出您的${q(w.user)}预设。单击预设可查看其说明、目标增益衰减和各项数值；双击或单击${q(w.load)}即可加载。${q(w.saveCurrent)}会把当前设置（包括过采样和 ADAA）保存为用户预设；用户预设的菜单提供${q(w.update)}、${q(w.rename)}和${q(w.delete)}。顶部的${q(w.autoZarn)}开关在常见问题中说明。按 Esc 关闭浏览器。`,
      `设置中的${q(w.adaa)}和${q(w.oversampling)}属于当前实例，随工程一起保存；${q(w.frameRate)}、${q(w.hoverHelp)}、${q(w.autoZarnSetting)}、${q(w.language)}和${q(w.consent)}则适用于本机上的 Kestrane；${q(w.supportFile)}用于生成报告问题时要附上的文件。将${q(w.hoverHelp)}设为${ON}后，把指针停在控件上即可看到它的作用。`,
    ],
    controls: [
      [IG, `削波前的电平，范围为 ${n(P.inputGain.min)} 至 ${n(P.inputGain.max, { sign: true })} dB。调高会更强地推动削波器，软削波和硬削波都会增加。旋钮下方的链接按钮（${q(w.gainLink)}）会让${OG}以相同幅度反向变化，这样在改变驱动量时电平大致保持不变。`],
      ["函数曲线图", `削波曲线：横轴为输入电平，纵轴为输出电平；曲线上的圆点表示输入峰值（经过${IG}之后）落在曲线上的位置。拖动拐点处的手柄可同时设置${THR}和${SAT}，在手柄上滚动可移动${THR}；按住 Shift 或 Ctrl 可微调。− 和 + 按钮（${q(w.zoomOut)}、${q(w.zoomIn)}）可把显示的电平范围从 ${n(ZW.min)} … ${n(ZW.max, { sign: true })} dB 逐级缩小到 ${n(ZN.min)} … ${n(ZN.max, { sign: true })} dB，旁边的波形视图随之变化。`],
      ["波形视图", `最近 ${n(F.waveformSeconds)} 秒的削波情况：输出为灰色，软削波造成的衰减为黄色，硬削波造成的衰减为红色。`],
      ["衰减表", `每个声道的增益衰减（GR）：软削波为黄色，硬削波为红色。下方的${q(w.max)}栏设置刻度上限，范围为 ${n(F.grScale.min)} 至 ${n(F.grScale.max)} dB（打开编辑器时为 ${n(F.grScale.initial)} dB）：输入数字后按 Enter。`],
      ["参数控件", `位于底部${q(w.controlsBar)}栏中的${THR}（${n(P.threshold.min)} 至 ${n(P.threshold.max)} dB）、${SAT}（${n(P.saturation.min)} 至 ${n(P.saturation.max)} dB）、${DW}（${n(P.dryWet.min)} 至 ${n(P.dryWet.max)} %）和${OG}（${n(P.outputGain.min)} 至 ${n(P.outputGain.max, { sign: true })} dB）。该栏起初是收起的：单击即可展开，单击左上角的箭头可再次收起；本机会记住这一状态。拖动或滚动旋钮进行调整（按住 Shift 或 Ctrl 可微调），单击数值可直接输入，双击旋钮（或 Alt + 单击）可恢复默认值。`],
      ["输出电平表", `每个声道带峰值保持的最终输出电平；数字显示迄今为止的最高峰值，输出一旦超过 ${n(0)} dBFS 即变为红色。单击电平表可重置峰值和削波指示。`],
    ],
    faqHeading: "常见问题",
    faq: [
      ["应该从哪里开始？", [
        `播放您的音轨，然后在 ${w.zarn} 按钮旁的菜单（▼）中选择目标：${subtle}、${normal}或${aggressive}。Zarn Adjust 会立即运行：根据最近 ${n(F.zarn.windowSeconds)} 秒内最大的输入峰值设置${IG}、${SAT}和${THR}，使该峰值获得大约这么多的增益衰减。`,
        `${w.zarn} 按钮本身使用当前预设的目标。新实例的预设 ${w.init} 的目标为 ${n(F.init.target)} dB：此时按下 ${w.zarn} 只会调整${IG}，使最大峰值刚好达到 ${n(0)} dBFS，不会削波。您也可以加载目标 GR 适合素材的出厂预设；当${q(w.autoZarn)}为${ON}时，加载会让预设的增益结构适应正在播放的声音。`,
        `然后再细调：用函数曲线图 ② 中的手柄调整曲线形状，用${SAT}和${DW} ⑤ 决定音色。`,
      ]],
      [`${IG}和${SAT}该如何区分使用？`, [
        `${IG}把信号推入曲线，因此同时改变软削波和硬削波。${SAT}只改变 ${n(0)} dBFS 以下的曲线：它把${THR}以下的电平提升相应的量，并把从${THR}到 ${n(0)} dBFS 之间的拐点变得圆滑。高于 ${n(0)} dBFS 的输入无论${SAT}如何，总是被硬削波。`,
        `推荐流程：将${SAT}设为 ${n(0)} dB，用${IG}确定硬削波的量，再用函数曲线图 ② 中的手柄调整拐点形状。`,
      ]],
      [`${THR}参数代表什么阈值？`, [
        `${THR}是软削波开始的输入电平。低于它时曲线是直线：信号只改变电平，由${SAT}提升。高于它时曲线平滑地弯向 ${n(0)} dBFS。`,
        `因此${THR}只有与${SAT}配合才起作用：${SAT}为 ${n(F.init.saturation)} dB（新实例的值）时，曲线直到 ${n(0)} dBFS 都是直线，${THR}不起任何作用，所有削波都是硬削波。`,
        `${SAT}最多只能等于${THR}的相反数（${THR}为 ${n(CE.thresholdDb)} dB 时最多 ${n(-CE.thresholdDb)} dB），以保证直线部分在 ${n(0)} dBFS 或以下结束。编辑器会移动另一个参数来遵守这一点：在${THR}为 ${n(CE.thresholdDb)} dB 时把${SAT}输入为 ${n(CE.saturationDb)} dB，${THR}会移到 ${n(-CE.saturationDb)} dB。宿主或其自动化可以设置更大的值；此时削波器采用上限值，函数曲线图和电平表显示实际采用的曲线，而旋钮和宿主仍显示所设置的值。（宿主显示每个参数自身的值；当另一个参数被自动化时，Kestrane 不会瞒着宿主改动某个参数。）`,
      ]],
      ["Zarn Adjust 是如何工作的？", [
        `Zarn Adjust 取最近 ${n(F.zarn.windowSeconds)} 秒内最大的输入峰值，反推出${IG}、${SAT}和${THR}，使该峰值获得大约目标量的增益衰减。它保持曲线的形状（${SAT}与${THR}之比），从不提高${SAT}；若${SAT}高于目标，则降到目标值。新数值会平滑过渡，增益链接开启时${OG}也会随之变化，预设会标为已修改（*）。`,
        `关于目标：按钮旁的菜单提供${subtle}、${normal}和${aggressive}；选择其中一项会以该目标运行一次 Zarn Adjust。按钮始终使用当前预设的目标：出厂预设的目标 GR（${w.init} 和 ${w.masterSafety} 为 ${n(F.init.target)} dB），或在使用用户预设时为 ${n(F.zarn.userPresetTargetDb)} dB。在菜单中的选择不会改变按钮的目标。`,
        `如果最近 ${n(F.zarn.windowSeconds)} 秒内没有高于 ${n(F.zarn.tooQuietDb)} dBFS 的峰值，Zarn Adjust 不做任何改动，并显示${q(w.tooQuiet)}请播放更响的段落后再试。`,
        `${q(w.autoZarn)}：当它为${ON}时（初始即为如此；开关在预设浏览器中，在设置中名为${q(w.autoZarnSetting)}），加载出厂预设会针对最近 ${n(F.zarn.windowSeconds)} 秒播放的声音、以该预设的目标运行 Zarn Adjust。预设的曲线和混合保持不变，但其${IG}会被替换（当目标低于预设的${SAT}时，${SAT}和${THR}也会改变），且预设会标为已修改：在峰值为 ${n(AZ.peakDb)} dBFS 的音轨上加载 ${w.masterSafety}，${IG}会被设为 ${n(AZ.inputGainDb, { sign: true, decimals: 1 })} dB，而不是预设的 ${n(MS.inputGain, { decimals: 1 })} dB。若输入太小，则使用预设自身的${IG}。用户预设总是按保存时的样子加载。若要原样加载出厂预设，请将${q(w.autoZarn)}设为${OFF}。`,
      ]],
      [`应如何选择${w.oversampling}和 ${ADAA}？`, [
        `两者都在设置中，属于当前实例：随工程一起保存，也保存在用户预设中。新实例以 ${START}、${ADAA} ${START_ADAA ? ON : OFF} 开始；出厂预设各有自己的设置，可在预设浏览器中查看（${w.init} 和大多数其他预设：${BAL}，${ADAA} ${ON}；${w.masterSafety}：${OFF1X}，${ADAA} ${OFF}）。`,
        `对于 ${n(F.rates.common[0])} kHz 或 ${n(F.rates.common[1])} kHz 的工程，以下组合可满足大多数需求：`,
        [
          `${BAL} + ${ADAA} ${ON}：推荐；干净且 CPU 占用低。`,
          `${QUAL} + ${ADAA} ${ON}：混叠最少，适合要求苛刻的素材；CPU 占用最高。`,
          `${OFF1X} + ${ADAA} ${ON}：没有过采样滤波器，因此没有滤波器延迟，也没有高于削波电平的峰值；1x 下的 ADAA 会衰减高频（${n(F.adaa.rateKhz)} kHz 时 ${n(HIGH10.khz)} kHz 约 ${n(HIGH10.db)} dB，${n(HIGH20.khz)} kHz 约 ${n(HIGH20.db)} dB）。`,
          `${OFF1X} + ${ADAA} ${OFF}：原始曲线，混叠最多；适合刻意追求粗糙的声音。`,
        ],
        `在 ${n(F.rates.high)} kHz 及以上，混叠大多落在可听范围之外：通常 ${OFF1X} 加 ${ADAA} ${ON} 即可；对于密集、明亮的素材，${BAL} 是稳妥的选择。`,
        `Kestrane 在任何模式下都不向宿主报告延迟。${BAL} 和 ${QUAL} 的滤波器会使信号分别延迟约 ${n(F.filterDelay.balanced)} 和 ${n(F.filterDelay.quality)} 个采样（${n(F.adaa.rateKhz)} kHz 时约 ${n(F.filterDelay.ms)} ms），宿主不会补偿：与另一条承载相同信号的音轨相比，经过 Kestrane 的音轨会晚这么多。`,
      ], ANCHOR],
      [`即使硬削波设在 ${n(0)} dB，输出有时仍会超过 ${n(0)} dB。`, [
        `这是过采样造成的。在提高后的采样率下，曲线把每个采样都限制在 ${n(0)} dBFS 或以下，但把信号转换回工程采样率的滤波器会去掉削波边沿的最高次谐波并改变其相位，重建出的波形可能高于削波电平。`,
        `超出多少取决于素材：被推入削波的 ${n(TONE1.khz)} kHz 正弦波约高出 ${n(TONE1.db)} dB，${n(TONE5.khz)} kHz 正弦波约高出 ${n(TONE5.db)} dB，被强力推动的密集素材（整个混音、噪声）高出 ${n(DENSE_LOW)} 至 ${n(DENSE_HIGH)} dB。对于密集素材，即使没有削波，滤波器也会抬高峰值：满幅噪声的输出约为 ${n(F.overshoot.unclippedNoiseDb, { sign: true })} dBFS。输出电平表 ⑥ 会以红色显示这些峰值。`,
        `如需严格控制峰值，请使用 ${OFF1X}：曲线之后没有滤波器，在${DW}为 ${n(MS.dryWet)} % 时任何峰值都不会超过 ${n(0)} dBFS（${OG}之前）。或者在这里保留过采样，并在其后再串联一个实例，加载 ${w.masterSafety} 预设（${OFF1X}、${ADAA} ${OFF}、${THR} ${n(MS.threshold)} dB、${OG} ${n(MS.outputGain)} dB）。加载时请将${q(w.autoZarn)}设为${OFF}，或在加载后把它的${IG}改回 ${n(MS.inputGain, { decimals: 1 })} dB；否则 Auto Zarn 会按素材移动其${IG}（见“Zarn Adjust 是如何工作的？”）。`,
      ]],
      [`降低${DW}会引起相位问题吗？`, [
        `${ADAA} 为${OFF}时不会：干信号与处理信号经过相同的过采样滤波器，因此在任何${DW}设置下两者的延迟都相同。`,
        `${ADAA} 为${ON}时，由于 ADAA 把每个采样与前一个采样取平均，处理信号会晚半个采样。在 ${OFF1X} 下，这半个采样按工程采样率计算，混合时会表现出来：${DW}为 ${n(F.adaa.halfMix)} %、${n(F.adaa.rateKhz)} kHz 时，高频在 ${n(HIGH10.khz)} kHz 约下降 ${n(-HIGH10.mixedDb)} dB，在 ${n(HIGH20.khz)} kHz 约下降 ${n(-HIGH20.mixedDb)} dB（仅处理信号时为 ${n(-HIGH10.db)} dB 和 ${n(-HIGH20.db)} dB）。在 ${BAL} 和 ${QUAL} 下，这半个采样按提高后的采样率计算，只相当于工程采样率下的 1/${n(RF[0])} 或 1/${n(RF[1])} 个采样，混合的变化小于 ${n(F.adaa.raisedRateMixDb)} dB。`,
      ]],
    ],
  };
};

const TEXTS: Record<Language, Texts> = { en, ja, de, fr, es, "zh-Hans": zhHans };

export function guideFor(language: Language): Guide {
  return TEXTS[language](guideWords(language), guideFormat(language));
}
