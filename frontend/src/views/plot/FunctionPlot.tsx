// The transfer-curve plot: the curve for the current Saturation and Threshold, a knee handle
// that sets both at once, the input-peak marker, and the zoom buttons of the shared range.
import { useEffect, useRef, useState } from "preact/hooks";
import { useEditor } from "../../app/editorContext";
import { Store, useStore } from "../../app/store";
import { useLocale } from "../../i18n/locale";
import { access, plotTexts } from "../../i18n/tables";
import { text } from "../../i18n/text";
import { DEFAULT_VALUES, formatValue, toDisplay, type ParamValues } from "../../model/params";
import { appliedCurveParams } from "../../telemetry/curve";
import { num } from "../../telemetry/frame";
import { isFine, wheelChange } from "../knob/knobGeometry";
import { finishWheelGesture, wheelStep } from "../knob/wheelGesture";
import { useViewState } from "../layout/viewState";
import { CanvasSurface } from "./canvasSurface";
import { drawPlot, markerPoint } from "./plotDrawing";
import { dragPair, handlePoint, pairAtPointer, plotArea, stepMarker, xOf, yOf, zoomRange, type CurvePair, type PlotArea, type ZoomRange } from "./plotGeometry";
import { SIGNAL_COLORS } from "../../theme/theme";

// The pair the curve is drawn and dragged with: the one the clipper applies.
export function pairFromValues(values: ParamValues): CurvePair {
  return appliedCurveParams({ saturationDb: toDisplay("saturation", values.saturation), thresholdDb: toDisplay("threshold", values.threshold) });
}

export function FunctionPlot({ yLabels = true, disabled = false }: { yLabels?: boolean; disabled?: boolean }) {
  const { params, telemetry, hoverHelp } = useEditor();
  const { zoom } = useViewState();
  const values = useStore(params?.values ?? FALLBACK_VALUES);
  const zoomIndex = useStore(zoom);
  const locale = useLocale();
  const help = useStore(hoverHelp);
  const container = useRef<HTMLDivElement>(null);
  const canvas = useRef<HTMLCanvasElement>(null);
  const markerDot = useRef<HTMLDivElement>(null);
  const surface = useRef<CanvasSurface | null>(null);
  const marker = useRef(-120);
  const area = useRef<PlotArea | null>(null);
  const drag = useRef<{ remembered: CurvePair; current: CurvePair } | null>(null);
  const [cursor, setCursor] = useState("default");
  const latest = useRef({ values, zoomIndex, yLabels });
  latest.current = { values, zoomIndex, yLabels };

  const markerTarget = () => {
    if (telemetry.getStatus() !== "active") return -120;
    const frame = telemetry.getCurrentFrame();
    return num(frame?.curve_marker?.input_peak_db, -120) + toDisplay("inputGain", latest.current.values.inputGain);
  };

  useEffect(() => {
    if (!container.current || !canvas.current) return;
    let drawn = "";
    const created = new CanvasSurface(container.current, canvas.current, ({ context, width, height, ratio, elapsedMs, resized }) => {
      const state = latest.current;
      const range = zoomRange(state.zoomIndex);
      const pair = pairFromValues(state.values);
      const target = markerTarget();
      let next = stepMarker(marker.current, target, elapsedMs);
      // Below the range the marker shows nothing: it settles there at once.
      if (next < range.min && target < range.min) next = target;
      marker.current = next;
      // The plot is drawn only when it changes; the marker is a dot of its own above it.
      const scene = [width, height, ratio, state.zoomIndex, state.yLabels, pair.saturationDb, pair.thresholdDb].join("|");
      if (resized || scene !== drawn || !area.current) {
        drawn = scene;
        area.current = drawPlot(context, { width, height, ratio, range, yLabels: state.yLabels, pair, markerDb: null });
      }
      placeMarker(markerDot.current, markerPoint(next, pair, range), range, area.current, ratio);
      return Math.abs(next - target) >= 0.001;
    });
    surface.current = created;
    const unsubscribe = telemetry.subscribe(created.invalidate);
    return () => {
      unsubscribe();
      created.dispose();
      surface.current = null;
    };
  }, [telemetry]);

  useEffect(() => surface.current?.invalidate(), [values, zoomIndex, yLabels]);
  const owner = useRef({}).current;
  useEffect(() => () => finishWheelGesture(owner), [owner]);

  if (!params) return <div class="function-plot" />;

  const pointer = (event: PointerEvent | WheelEvent) => {
    const element = canvas.current!;
    const rect = element.getBoundingClientRect();
    const ratio = element.width / Math.max(1, rect.width);
    return { x: (event.clientX - rect.left) * ratio, y: (event.clientY - rect.top) * ratio, ratio };
  };
  const overHandle = (event: PointerEvent | WheelEvent) => {
    const at = pointer(event);
    const range = zoomRange(zoomIndex);
    const handle = handlePoint(pairFromValues(values), range);
    const plot = area.current ?? plotArea(canvas.current!.width, canvas.current!.height, at.ratio, yLabels);
    if (!handle) return false;
    return Math.hypot(at.x - xOf(handle.x, range, plot), at.y - yOf(handle.y, range, plot)) <= 15 * at.ratio;
  };
  const pairUnder = (event: PointerEvent) => {
    const at = pointer(event);
    const plot = area.current ?? plotArea(canvas.current!.width, canvas.current!.height, at.ratio, yLabels);
    return pairAtPointer(at.x, at.y, zoomRange(zoomIndex), plot);
  };
  const begin = () => {
    params.beginParamEdit("saturation");
    params.beginParamEdit("threshold");
  };
  const end = () => {
    params.endParamEdit("saturation");
    params.endParamEdit("threshold");
  };

  const onPointerDown = (event: PointerEvent) => {
    if (disabled || event.button !== 0 || !overHandle(event)) return;
    drag.current = { remembered: pairUnder(event), current: pairFromValues(params.current()) };
    (event.currentTarget as HTMLElement).setPointerCapture?.(event.pointerId);
    setCursor("grabbing");
    begin();
  };
  const onPointerMove = (event: PointerEvent) => {
    const dragging = drag.current;
    if (!dragging) {
      setCursor(!disabled && overHandle(event) ? "grab" : "default");
      return;
    }
    const next = pairUnder(event);
    const candidate = dragPair(dragging.current, dragging.remembered, next, isFine(event));
    drag.current = { current: candidate, remembered: next };
    void params.setCurveParamsFromDb(candidate.saturationDb, candidate.thresholdDb, null, true);
  };
  const finish = (event: PointerEvent, released: boolean) => {
    if (!drag.current) return;
    drag.current = null;
    if (released) (event.currentTarget as HTMLElement).releasePointerCapture?.(event.pointerId);
    end();
    setCursor(released ? "grab" : "default");
  };
  const onWheel = (event: WheelEvent) => {
    if (disabled || drag.current || !overHandle(event)) return;
    const delta = wheelChange({ deltaX: event.deltaX, deltaY: event.deltaY, deltaMode: event.deltaMode, shiftKey: event.shiftKey, fine: isFine(event), invertedFromDevice: false });
    if (delta === 0) return;
    event.preventDefault();
    wheelStep(owner, { onBegin: begin, onEnd: end }, () => {
      const current = pairFromValues(params.current());
      void params.setCurveParamsFromDb(current.saturationDb, current.thresholdDb + delta * 24, "threshold", true);
    });
  };

  const zoomLeft = yLabels ? 44 : 4;
  return (
    <div class="function-plot" data-tooltip={help === "shown" ? text(plotTexts, locale, "functionPlotHelp") : undefined}>
      <div class="function-plot__canvas" ref={container}>
        <div class="function-plot__marker" ref={markerDot} style={{ display: "none", background: SIGNAL_COLORS.normal.indicator }} />
        <canvas
          ref={canvas}
          role="img"
          aria-label={text(access, locale, "plotAlt", { threshold: formatValue("threshold", values.threshold), saturation: formatValue("saturation", values.saturation) })}
          style={{ cursor: disabled ? "default" : cursor }}
          onPointerDown={onPointerDown}
          onPointerMove={onPointerMove}
          onPointerUp={(event) => finish(event, true)}
          onPointerCancel={(event) => finish(event, false)}
          onWheel={onWheel}
        />
      </div>
      <div class="function-plot__zoom" style={{ left: `${zoomLeft}px` }}>
        <button type="button" class="zoom-button" aria-label={text(plotTexts, locale, "zoomOut")} disabled={disabled || zoomIndex <= 0} onClick={() => zoom.set(Math.max(0, zoomIndex - 1))}>
          −
        </button>
        <button type="button" class="zoom-button" aria-label={text(plotTexts, locale, "zoomIn")} disabled={disabled || zoomIndex >= 3} onClick={() => zoom.set(Math.min(3, zoomIndex + 1))}>
          +
        </button>
      </div>
      <div class="function-plot__caption">IN</div>
    </div>
  );
}

const FALLBACK_VALUES = new Store<ParamValues>({ ...DEFAULT_VALUES });

// Moves the marker's dot to its point (in CSS pixels, on whole device pixels), or hides it; only
// what changed is written, so a move of less than a pixel repaints nothing.
function placeMarker(dot: HTMLDivElement | null, point: { x: number; y: number } | null, range: ZoomRange, area: PlotArea, ratio: number): void {
  if (!dot) return;
  const display = point ? "block" : "none";
  if (dot.style.display !== display) dot.style.display = display;
  if (!point) return;
  const css = (devicePixels: number) => (Math.round(devicePixels) / ratio).toFixed(2);
  const transform = `translate(${css(xOf(point.x, range, area))}px, ${css(yOf(point.y, range, area))}px)`;
  // Compared with what was written (the style reads back in the engine's own form).
  if (placed.get(dot) === transform) return;
  placed.set(dot, transform);
  dot.style.transform = transform;
}

const placed = new WeakMap<HTMLElement, string>();
