// The scrolling clip waveform beside the function plot, with its legend while audio is active.
import { useEffect, useRef, useState } from "preact/hooks";
import { useEditor } from "../../app/editorContext";
import { useStore } from "../../app/store";
import { useLocale } from "../../i18n/locale";
import { plotTexts } from "../../i18n/tables";
import { text } from "../../i18n/text";
import type { ProcessingState } from "../../telemetry/frame";
import type { Language } from "../../i18n/languages";
import { useViewState } from "../layout/viewState";
import { CanvasSurface } from "../plot/canvasSurface";
import { zoomRange } from "../plot/plotGeometry";
import { getFrameRate } from "../../telemetry/frameClock";
import { WaveformPainter } from "./waveformDrawing";
import { SHOWN_BUCKETS, WaveformModel } from "./waveformModel";

// The scroll is drawn on every other frame of the page's frame rate (15 or 30 times a second):
// at the bucket rate a step of a few pixels at a time, which reads as the same smooth scroll,
// at half the cost of drawing and showing the view. A quarter of a frame's slack for the
// display's frame grid, as the frame clock has.
function scrollInterval(): number {
  return (2 * 1000) / getFrameRate() - 250 / getFrameRate();
}

// What the view writes over a waveform without audio; null while audio is active.
function statusText(status: ProcessingState, locale: Language): string | null {
  return status === "bypassed" ? text(plotTexts, locale, "bypassed") : status === "inactive" ? text(plotTexts, locale, "audioInactive") : null;
}

export function WaveformView() {
  const { telemetry, hoverHelp } = useEditor();
  const { zoom } = useViewState();
  const zoomIndex = useStore(zoom);
  const locale = useLocale();
  const help = useStore(hoverHelp);
  const container = useRef<HTMLDivElement>(null);
  const canvas = useRef<HTMLCanvasElement>(null);
  const surface = useRef<CanvasSurface | null>(null);
  const [status, setStatus] = useState<ProcessingState>(telemetry.getStatus());
  const latest = useRef({ zoomIndex, locale });
  latest.current = { zoomIndex, locale };

  useEffect(() => {
    if (!container.current || !canvas.current) return;
    const model = new WaveformModel();
    const painter = new WaveformPainter();
    let drawn = "";
    let scrolledAt = -Infinity;
    // Set once the surface exists (it draws its first frame while it is made).
    let self: CanvasSurface | null = null;
    const created = new CanvasSurface(container.current, canvas.current, ({ context, width, height, ratio, resized, time }) => {
      const { zoomIndex, locale } = latest.current;
      const status = statusText(telemetry.getStatus(), locale);
      const now = performance.now();
      // A new size, range, status or data set is drawn in full, at once.
      const scene = [width, height, ratio, zoomIndex, status ?? "", model.clears].join("|");
      if (resized || scene !== drawn) {
        drawn = scene;
        painter.invalidate();
      } else if (time - scrolledAt < scrollInterval()) {
        // The scroll goes on at half the frame rate: the next frame draws it.
        return true;
      }
      const edge = status === null ? model.rightEdge(now) : null;
      // Nothing that shows in the window or on its way into it: the picture stands still.
      const still = edge === null || model.nothingShownFrom(edge - (SHOWN_BUCKETS - 1));
      if (still && painter.empty) return false;
      scrolledAt = time;
      const full = !painter.valid;
      const more = painter.paint(context, model, { width, height, ratio, range: zoomRange(zoomIndex), now, statusText: status });
      // Scrolling a picture that stays the same changes nothing anybody sees: the page counts as
      // at rest meanwhile (its telemetry may wait for a change).
      self?.setQuiet(!full && painter.drawnColumns === 0);
      return !still && more;
    });
    self = created;
    surface.current = created;
    const unsubscribe = telemetry.subscribe(() => {
      const current = telemetry.getStatus();
      setStatus(current);
      if (model.update(telemetry.getCurrentFrame(), current, performance.now())) created.invalidate();
    });
    return () => {
      unsubscribe();
      created.dispose();
      surface.current = null;
    };
  }, [telemetry]);

  useEffect(() => surface.current?.invalidate(), [zoomIndex, locale]);

  return (
    <div class="waveform" data-tooltip={help === "shown" ? text(plotTexts, locale, "waveformHelp") : undefined}>
      <div class="waveform__canvas" ref={container}>
        <canvas ref={canvas} role="img" aria-label={[text(plotTexts, locale, "waveformHelp"), statusText(status, locale)].filter(Boolean).join(" ")} />
      </div>
      {status === "active" && (
        <div class="waveform__legend">
          <span class="legend-item"><span class="legend-swatch legend-swatch--hard" />{text(plotTexts, locale, "hardClipped")}</span>
          <span class="legend-item"><span class="legend-swatch legend-swatch--soft" />{text(plotTexts, locale, "softClipped")}</span>
          <span class="legend-item"><span class="legend-swatch legend-swatch--output" />{text(plotTexts, locale, "output")}</span>
        </div>
      )}
    </div>
  );
}
