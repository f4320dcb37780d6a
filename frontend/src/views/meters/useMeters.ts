// Hooks that connect the meter store to telemetry and to the views.
import { useEffect, useState } from "preact/hooks";
import type { Store } from "../../app/store";
import type { Language } from "../../i18n/languages";
import { FrameClock } from "../../telemetry/frameClock";
import type { TelemetryStore } from "../../telemetry/store";
import { MeterDriver, type MeterLevels, type MeterStore } from "./meterStore";

export function useMeterLevels(store: MeterStore): MeterLevels {
  const [levels, setLevels] = useState(() => store.getLevels());
  useEffect(() => {
    setLevels(store.getLevels());
    return store.subscribe(setLevels);
  }, [store]);
  return levels;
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
