// Hooks that connect the meter store to telemetry and to the views.
import { useEffect, useLayoutEffect, useState } from "preact/hooks";
import { observeHtmlSize } from "../plot/canvasSurface";
import type { Store } from "../../app/store";
import type { Language } from "../../i18n/languages";
import { FrameClock } from "../../telemetry/frameClock";
import type { TelemetryStore } from "../../telemetry/store";
import { MeterDriver, type MeterLevels, type MeterStore } from "./meterStore";

// One value made from the levels (a text, a flag): the view renders again only when it changes,
// not with every meter frame. `select` is a function of the levels alone, made once.
export function useMeterValue<T>(store: MeterStore, select: (levels: MeterLevels) => T): T {
  const [value, setValue] = useState(() => select(store.getLevels()));
  useEffect(() => {
    setValue(select(store.getLevels()));
    return store.subscribe((levels) => setValue(select(levels)));
  }, [store, select]);
  return value;
}

// The moving parts of a meter, written straight into their elements' styles on each meter frame
// (no render of the view): `paint` gets the levels and the element's size in device pixels
// (0 until it is known) and writes through `write`, which touches a style only when its text
// changes. So a level that moves less than a pixel repaints nothing.
export type StyleWrite = (element: HTMLElement | null, property: "transform" | "clipPath" | "display", value: string) => void;

export function useMeterPaint(
  store: MeterStore,
  box: { current: HTMLElement | null },
  paint: (levels: MeterLevels, size: { width: number; height: number }, write: StyleWrite) => void,
  // Something else the paint reads (the GR scale): a change paints again.
  also?: { subscribe(listener: () => void): () => void },
): void {
  useLayoutEffect(() => {
    const element = box.current;
    if (!element) return;
    const written = new Map<HTMLElement, Map<string, string>>();
    const write: StyleWrite = (target, property, value) => {
      if (!target) return;
      let styles = written.get(target);
      if (!styles) written.set(target, (styles = new Map()));
      if (styles.get(property) === value) return;
      styles.set(property, value);
      target.style[property] = value;
    };
    let size = { width: 0, height: 0 };
    const draw = (levels: MeterLevels) => paint(levels, size, write);
    const stop = observeHtmlSize(element, (width, height) => {
      const ratio = window.devicePixelRatio || 1;
      size = { width: width * ratio, height: height * ratio };
      draw(store.getLevels());
    });
    draw(store.getLevels());
    const unsubscribe = store.subscribe(draw);
    const unsubscribeAlso = also?.subscribe(() => draw(store.getLevels()));
    return () => {
      unsubscribe();
      unsubscribeAlso?.();
      stop();
    };
  }, [store, box, paint, also]);
}

// A percentage of a length of `pixels` device pixels, on whole pixels (as it is, with the
// length unknown).
export function onPixels(percent: number, pixels: number): number {
  if (!(pixels > 0)) return percent;
  return (Math.round((percent / 100) * pixels) / pixels) * 100;
}

// Runs the meter driver while the editor is mounted.
export function useMeterDriver(store: MeterStore, telemetry: TelemetryStore, grScale: Store<number>): void {
  useEffect(() => {
    let driver: MeterDriver | null = null;
    const clock = new FrameClock((time) => {
      const more = driver!.animate(time);
      if (!more) driver!.stopped();
      return more;
    });
    driver = new MeterDriver(store, { now: () => performance.now() }, () => grScale.get(), () => clock.invalidate());
    const unsubscribe = telemetry.subscribe(() => driver!.onTelemetry(telemetry.getCurrentFrame(), telemetry.getStatus()));
    const unsubscribeScale = grScale.subscribe(() => clock.invalidate());
    return () => {
      unsubscribe();
      unsubscribeScale();
      clock.dispose();
    };
  }, [store, telemetry, grScale]);
}

// A text made from the levels by `format`, refreshed at most once per `intervalMs` while the
// levels move (the last change is always shown) and at once for another language. A meter
// frame costs one test here; the text is made once per interval.
export function useThrottledText(
  store: MeterStore,
  format: (levels: MeterLevels, locale: Language) => string,
  locale: Language,
  intervalMs: number,
): string {
  const [value, setValue] = useState(() => format(store.getLevels(), locale));
  useEffect(() => {
    setValue(format(store.getLevels(), locale));
    let timer: ReturnType<typeof setTimeout> | undefined;
    const unsubscribe = store.subscribe(() => {
      if (timer !== undefined) return;
      timer = setTimeout(() => {
        timer = undefined;
        setValue(format(store.getLevels(), locale));
      }, intervalMs);
    });
    return () => {
      unsubscribe();
      if (timer !== undefined) clearTimeout(timer);
    };
  }, [store, format, locale, intervalMs]);
  return value;
}
