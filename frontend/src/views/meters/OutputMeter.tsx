// The stereo output meter: "Output" with the L and R maximum-peak readouts, and one bar per
// channel (peak, RMS, 0 dBFS line, hold marker, clip latch). A click resets maxima and latches;
// the keyboard reaches the reset as a button (the title and readouts). Screen readers read the
// peaks as text refreshed once a second.
import { useEditor } from "../../app/editorContext";
import { useStore } from "../../app/store";
import { useLocale } from "../../i18n/locale";
import { access, meters } from "../../i18n/tables";
import { text } from "../../i18n/text";
import { useViewState } from "../layout/viewState";
import { levelPercent, maxPeakText, type OutputLevel } from "./meterStore";
import { useMeterLevels, useThrottledText } from "./useMeters";
import { levelReadings, READINGS_INTERVAL_MS } from "./readings";

function MeterBar({ level, label }: { level: OutputLevel; label: string }) {
  const hold = levelPercent(level.hold);
  return (
    <div class="level-meter__row">
      <span class="level-meter__channel">{label}</span>
      <div class="level-meter__bar">
        <div class="level-meter__fill level-meter__fill--peak" style={{ clipPath: `inset(0 ${100 - levelPercent(level.peak)}% 0 0)` }} />
        <div class="level-meter__fill level-meter__fill--rms" style={{ clipPath: `inset(0 ${100 - levelPercent(level.rms)}% 0 0)` }} />
        <div class="level-meter__zero" />
        <div class={`level-meter__hold${level.hold > 0 ? " level-meter__hold--over" : ""}`} style={{ transform: `translateX(${hold}%)` }} />
      </div>
      <span class={`level-meter__latch${level.clipped ? " level-meter__latch--on" : ""}`} />
    </div>
  );
}

export function OutputMeter() {
  const { device, hoverHelp } = useEditor();
  const { meterStore } = useViewState();
  const levels = useMeterLevels(meterStore);
  const locale = useLocale();
  const help = useStore(hoverHelp);
  const readings = useThrottledText(meterStore, levelReadings, locale, READINGS_INTERVAL_MS);
  const reset = () => {
    meterStore.resetLatch();
    device.product("kestrane.reset_telemetry_maxima").catch(() => {});
  };
  const readout = (label: string, level: OutputLevel) => (
    <span class={`level-meter__readout${level.clipped ? " level-meter__readout--clipped" : ""}`}>
      <span class="level-meter__readout-label">{label}</span>
      <span class="level-meter__readout-value">{maxPeakText(level.maxPeak)}</span>
      <span class="level-meter__unit">dB</span>
    </span>
  );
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
        {readout("L", levels.outputL)}
        {readout("R", levels.outputR)}
        <span class="visually-hidden">{text(access, locale, "resetMaxima")}</span>
      </button>
      <div class="level-meter__bars" aria-hidden="true">
        <MeterBar level={levels.outputL} label="L" />
        <MeterBar level={levels.outputR} label="R" />
      </div>
      <span class="visually-hidden">{readings}</span>
    </div>
  );
}
