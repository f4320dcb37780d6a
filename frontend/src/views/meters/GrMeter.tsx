// The gain-reduction meter: two vertical bars (soft part, then hard part below it, hold line)
// with the scale labels, and the "Max" field that sets the scale. Screen readers read the
// reduction as text refreshed once a second.
import { useEffect, useRef, useState } from "preact/hooks";
import { useEditor } from "../../app/editorContext";
import { restoreHostFocus } from "../../host/keyRouting";
import { type Store, useStore } from "../../app/store";
import { useLocale } from "../../i18n/locale";
import { access, meters } from "../../i18n/tables";
import { text } from "../../i18n/text";
import { useViewState } from "../layout/viewState";
import { GR_SCALE, parseGrScale, reductionPercent, type MeterLevels } from "./meterStore";
import { onPixels, useMeterPaint, useThrottledText, type StyleWrite } from "./useMeters";
import { grReadings, READINGS_INTERVAL_MS } from "./readings";

type Side = "reductionL" | "reductionR";

// The soft part from the top, the hard part right below it (the whole reduction at the hard-clip
// boundary), and the hold line, on whole pixels of the bar, written on every meter frame.
function GrBar({ side, scale }: { side: Side; scale: Store<number> }) {
  const { meterStore } = useViewState();
  const bar = useRef<HTMLDivElement>(null);
  const soft = useRef<HTMLDivElement>(null);
  const hard = useRef<HTMLDivElement>(null);
  const hold = useRef<HTMLDivElement>(null);
  const paint = useRef((levels: MeterLevels, size: { height: number }, write: StyleWrite) => {
    const level = levels[side];
    const max = scale.get();
    const at = (db: number) => onPixels(reductionPercent(db, max), size.height);
    const softPart = level.hardClipBoundary ? 0 : at(level.peakSoft);
    const hardPart = level.hardClipBoundary ? at(level.peak) : Math.min(100 - softPart, at(level.peakHard));
    write(soft.current, "transform", `scaleY(${softPart / 100})`);
    write(hard.current, "transform", `translateY(${softPart}%) scaleY(${hardPart / 100})`);
    write(hold.current, "display", level.hold > 0.001 ? "" : "none");
    write(hold.current, "transform", `translateY(${at(level.hold)}%)`);
  }).current;
  // A new scale moves the bars at once.
  useMeterPaint(meterStore, bar, paint, scale);
  return (
    <div class="gr-meter__bar" ref={bar}>
      <div class="gr-meter__soft" ref={soft} />
      <div class="gr-meter__hard" ref={hard} />
      <div class="gr-meter__half" />
      <div class="gr-meter__hold" ref={hold} />
    </div>
  );
}

export function GrMeter() {
  const { hoverHelp } = useEditor();
  const { meterStore, grScale } = useViewState();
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
        <GrBar side="reductionL" scale={grScale} />
        <GrBar side="reductionR" scale={grScale} />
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
