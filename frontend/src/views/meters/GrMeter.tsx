// The gain-reduction meter: two vertical bars (soft part, then hard part below it, hold line)
// with the scale labels, and the "Max" field that sets the scale. Screen readers read the
// reduction as text refreshed once a second.
import { useEffect, useRef, useState } from "preact/hooks";
import { useEditor } from "../../app/editorContext";
import { restoreHostFocus } from "../../host/keyRouting";
import { useStore } from "../../app/store";
import { useLocale } from "../../i18n/locale";
import { access, meters } from "../../i18n/tables";
import { text } from "../../i18n/text";
import { useViewState } from "../layout/viewState";
import { GR_SCALE, parseGrScale, reductionPercent, type ReductionLevel } from "./meterStore";
import { useMeterLevels, useThrottledText } from "./useMeters";
import { grReadings, READINGS_INTERVAL_MS } from "./readings";

function GrBar({ level, scale }: { level: ReductionLevel; scale: number }) {
  const soft = level.hardClipBoundary ? 0 : reductionPercent(level.peakSoft, scale);
  const hard = level.hardClipBoundary ? reductionPercent(level.peak, scale) : Math.min(100 - soft, reductionPercent(level.peakHard, scale));
  return (
    <div class="gr-meter__bar">
      <div class="gr-meter__soft" style={{ transform: `scaleY(${soft / 100})` }} />
      <div class="gr-meter__hard" style={{ transform: `translateY(${soft}%) scaleY(${hard / 100})` }} />
      <div class="gr-meter__half" />
      {level.hold > 0.001 && <div class="gr-meter__hold" style={{ transform: `translateY(${reductionPercent(level.hold, scale)}%)` }} />}
    </div>
  );
}

export function GrMeter() {
  const { hoverHelp } = useEditor();
  const { meterStore, grScale } = useViewState();
  const levels = useMeterLevels(meterStore);
  const scale = useStore(grScale);
  const locale = useLocale();
  const help = useStore(hoverHelp);
  const readings = useThrottledText(meterStore, grReadings, locale, READINGS_INTERVAL_MS);
  const [entry, setEntry] = useState(String(scale));
  useEffect(() => setEntry(String(scale)), [scale]);
  // Escape leaves the field without taking what was typed.
  const cancelled = useRef(false);
  const commit = () => {
    if (cancelled.current) {
      cancelled.current = false;
      setEntry(String(grScale.get()));
      return;
    }
    const next = parseGrScale(entry);
    if (next === null) setEntry(String(grScale.get()));
    else {
      grScale.set(next);
      setEntry(String(next));
    }
  };
  const half = scale / 2;
  return (
    <div class="gr-meter" role="group" aria-label={text(access, locale, "grMeter")} data-tooltip={help === "shown" ? text(meters, locale, "grHelp") : undefined}>
      <div class="gr-meter__caption" aria-hidden="true">
        GR
      </div>
      <span class="visually-hidden">{readings}</span>
      <div class="gr-meter__body" aria-hidden="true">
        <div class="gr-meter__scale">
          <span>0</span>
          <span>-{Number.isInteger(half) ? half : half.toFixed(1)}</span>
          <span>-{scale}</span>
        </div>
        <GrBar level={levels.reductionL} scale={scale} />
        <GrBar level={levels.reductionR} scale={scale} />
      </div>
      <div class="gr-meter__channels" aria-hidden="true">
        <span />
        <span>L</span>
        <span>R</span>
      </div>
      <label class="gr-meter__max" data-tooltip={help === "shown" ? text(meters, locale, "grMaxScaleHelp") : undefined}>
        <span>{text(meters, locale, "max")}</span>
        <input
          type="number"
          min={GR_SCALE.min}
          max={GR_SCALE.max}
          step={1}
          value={entry}
          onInput={(event) => setEntry((event.target as HTMLInputElement).value)}
          onKeyDown={(event) => {
            if (event.isComposing) return;
            // Enter applies and Escape cancels; either leaves the field, which gives the host
            // the keyboard back.
            if (event.key === "Escape") cancelled.current = true;
            if (event.key === "Enter" || event.key === "Escape") {
              event.preventDefault();
              (event.currentTarget as HTMLInputElement).blur();
              restoreHostFocus();
            }
          }}
          onBlur={commit}
        />
        <span>dB</span>
      </label>
    </div>
  );
}
