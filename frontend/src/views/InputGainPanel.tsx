// The Input Gain panel (196 px): the large knob and the gain-link toggle under it, spaced by
// the panel's measured height.
import { useEffect, useRef, useState } from "preact/hooks";
import { clamp } from "../model/params";
import { GainLinkToggle } from "./GainLinkToggle";
import { ParamKnob } from "./knob/ParamKnob";

export function inputPanelSpacing(height: number): { labelGap: number; toggleGap: number } {
  if (height <= 0) return { labelGap: 24, toggleGap: 32 };
  const labelGap = clamp((height - 208 - 32) / 2, 12, 32);
  const toggleGap = clamp(height - 208 - 2 * labelGap, 24, 40);
  return { labelGap, toggleGap };
}

export function InputGainPanel() {
  const panel = useRef<HTMLElement>(null);
  const [height, setHeight] = useState(0);
  useEffect(() => {
    const element = panel.current;
    if (!element || typeof ResizeObserver === "undefined") return;
    const observer = new ResizeObserver((entries) => {
      const box = entries[0]?.contentRect;
      if (box && Number.isFinite(box.height) && box.height > 0) setHeight(box.height);
    });
    observer.observe(element);
    return () => observer.disconnect();
  }, []);
  const spacing = inputPanelSpacing(height);
  return (
    <section class="input-panel" ref={panel}>
      <ParamKnob
        paramKey="inputGain"
        size={146}
        arc={{ kind: "fromMinimum" }}
        lineWidth={4}
        indicatorMargin={4}
        labelSize={16}
        large
        labelGap={spacing.labelGap}
        labelMaxWidth={180}
      />
      {/* The one part that gives way when the panel is shorter than its spacing assumes (a notice
          takes the bottom of the window): the toggle is never cut off. */}
      <div style={{ height: `${spacing.toggleGap}px`, flex: "0 1 auto" }} />
      <GainLinkToggle />
    </section>
  );
}
