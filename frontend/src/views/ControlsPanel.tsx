// The collapsible controls panel: closed, a 34 px bar that opens it; open, 140 px with the
// four small knobs and the output meter.
import { useEffect, useRef, useState } from "preact/hooks";
import { useEditor } from "../app/editorContext";
import { useLocale } from "../i18n/locale";
import { controls } from "../i18n/tables";
import { text } from "../i18n/text";
import { OutputMeter } from "./meters/OutputMeter";
import { ParamKnob } from "./knob/ParamKnob";
import type { ParamKey } from "../model/params";

type Visibility = "open" | "closed";

const SMALL_KNOBS: ParamKey[] = ["threshold", "saturation", "dryWet", "outputGain"];

export function ControlsPanel() {
  const { device } = useEditor();
  const locale = useLocale();
  const [visibility, setVisibility] = useState<Visibility>("closed");
  const toggled = useRef(false);
  const chain = useRef<Promise<unknown>>(Promise.resolve());

  useEffect(() => {
    device.product("kestrane.get_controls_visibility").then(
      (result) => {
        if (!toggled.current && (result === "open" || result === "closed")) setVisibility(result);
      },
      (error) => console.error("Failed to load controls visibility", error),
    );
  }, [device]);

  const toggle = () => {
    toggled.current = true;
    const next: Visibility = visibility === "open" ? "closed" : "open";
    setVisibility(next);
    chain.current = chain.current
      .then(() => device.product("kestrane.set_controls_visibility", { visibility: next }))
      .catch((error) => console.error("Failed to save controls visibility", error));
  };

  if (visibility === "closed") {
    return (
      <button type="button" class="controls-bar" aria-label={text(controls, locale, "expandControls")} onClick={toggle}>
        <span class="controls-bar__chevron" aria-hidden="true">
          ⌃
        </span>
        <span class="controls-bar__title">{text(controls, locale, "controls")}</span>
      </button>
    );
  }
  return (
    <section class="controls-panel">
      <button type="button" class="controls-panel__collapse" aria-label={text(controls, locale, "collapseControls")} onClick={toggle}>
        <span aria-hidden="true">⌄</span>
      </button>
      <div class="controls-panel__knobs">
        {SMALL_KNOBS.map((key) => (
          <div class="controls-panel__cell" key={key}>
            <ParamKnob paramKey={key} size={46} arc={{ kind: "hidden" }} lineWidth={3} indicatorMargin={0} labelSize={13} labelGap={6} labelMaxWidth={78} />
          </div>
        ))}
      </div>
      <div class="controls-panel__meter">
        <OutputMeter />
      </div>
    </section>
  );
}
