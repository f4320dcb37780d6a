// The stereo output meter: "Output" with the L and R maximum-peak readouts, and one bar per
// channel (peak, RMS, 0 dBFS line, hold marker, clip latch). A click resets maxima and latches;
// the keyboard reaches the reset as a button (the title and readouts). Screen readers read the
// peaks as text refreshed once a second.
import { useRef } from "preact/hooks";
import { useEditor } from "../../app/editorContext";
import { useStore } from "../../app/store";
import { useLocale } from "../../i18n/locale";
import { access, meters } from "../../i18n/tables";
import { text } from "../../i18n/text";
import { useViewState } from "../layout/viewState";
import { levelPercent, maxPeakText, type MeterLevels } from "./meterStore";
import { onPixels, useMeterPaint, useMeterValue, useThrottledText, type StyleWrite } from "./useMeters";
import { levelReadings, READINGS_INTERVAL_MS } from "./readings";

type Side = "outputL" | "outputR";

// What of a channel shows as text or colour: each renders the view only when it changes.
const clippedOf = { outputL: (l: MeterLevels) => l.outputL.clipped, outputR: (l: MeterLevels) => l.outputR.clipped };
const overOf = { outputL: (l: MeterLevels) => l.outputL.hold > 0, outputR: (l: MeterLevels) => l.outputR.hold > 0 };
const maxPeakOf = { outputL: (l: MeterLevels) => maxPeakText(l.outputL.maxPeak), outputR: (l: MeterLevels) => maxPeakText(l.outputR.maxPeak) };

function MeterBar({ side, label }: { side: Side; label: string }) {
  const { meterStore } = useViewState();
  const bar = useRef<HTMLDivElement>(null);
  const peak = useRef<HTMLDivElement>(null);
  const rms = useRef<HTMLDivElement>(null);
  const hold = useRef<HTMLDivElement>(null);
  const clipped = useMeterValue(meterStore, clippedOf[side]);
  const over = useMeterValue(meterStore, overOf[side]);
  // The bars and the hold marker follow every meter frame, on whole pixels of the bar.
  const paint = useRef((levels: MeterLevels, size: { width: number }, write: StyleWrite) => {
    const level = levels[side];
    const at = (db: number) => onPixels(levelPercent(db), size.width);
    write(peak.current, "clipPath", `inset(0 ${100 - at(level.peak)}% 0 0)`);
    write(rms.current, "clipPath", `inset(0 ${100 - at(level.rms)}% 0 0)`);
    write(hold.current, "transform", `translateX(${at(level.hold)}%)`);
  }).current;
  useMeterPaint(meterStore, bar, paint);
  return (
    <div class="level-meter__row">
      <span class="level-meter__channel">{label}</span>
      <div class="level-meter__bar" ref={bar}>
        <div class="level-meter__fill level-meter__fill--peak" ref={peak} />
        <div class="level-meter__fill level-meter__fill--rms" ref={rms} />
        <div class="level-meter__zero" />
        <div class={`level-meter__hold${over ? " level-meter__hold--over" : ""}`} ref={hold} />
      </div>
      <span class={`level-meter__latch${clipped ? " level-meter__latch--on" : ""}`} />
    </div>
  );
}

function Readout({ side, label }: { side: Side; label: string }) {
  const { meterStore } = useViewState();
  const clipped = useMeterValue(meterStore, clippedOf[side]);
  const value = useMeterValue(meterStore, maxPeakOf[side]);
  return (
    <span class={`level-meter__readout${clipped ? " level-meter__readout--clipped" : ""}`}>
      <span class="level-meter__readout-label">{label}</span>
      <span class="level-meter__readout-value">{value}</span>
      <span class="level-meter__unit">dB</span>
    </span>
  );
}

export function OutputMeter() {
  const { device, hoverHelp } = useEditor();
  const { meterStore } = useViewState();
  const locale = useLocale();
  const help = useStore(hoverHelp);
  const readings = useThrottledText(meterStore, levelReadings, locale, READINGS_INTERVAL_MS);
  const reset = () => {
    meterStore.resetLatch();
    device.product("kestrane.reset_telemetry_maxima").catch(() => {});
  };
  return (
    <div
      class="level-meter"
      role="group"
      aria-label={text(access, locale, "outputMeter")}
      data-tooltip={help === "shown" ? text(meters, locale, "outputMeterHelp") : undefined}
      onClick={reset}
    >
      {/* Its click reaches the meter's own. */}
      <button type="button" class="level-meter__head">
        <span class="level-meter__title">{text(meters, locale, "output")}</span>
        <Readout side="outputL" label="L" />
        <Readout side="outputR" label="R" />
        <span class="visually-hidden">{text(access, locale, "resetMaxima")}</span>
      </button>
      <div class="level-meter__bars" aria-hidden="true">
        <MeterBar side="outputL" label="L" />
        <MeterBar side="outputR" label="R" />
      </div>
      <span class="visually-hidden">{readings}</span>
    </div>
  );
}
