// The analysis section, left to right: the "OUT" caption, the function plot (236 px), the
// waveform view (the free width), the tick labels of the shared range (32 px) and the GR
// meter (98 px).
import { useStore } from "../../app/store";
import { FunctionPlot } from "../plot/FunctionPlot";
import { tickLabel, ticks, zoomRange } from "../plot/plotGeometry";
import { WaveformView } from "../waveform/WaveformView";
import { GrMeter } from "../meters/GrMeter";
import { useViewState } from "./viewState";

// The range's tick labels beside the waveform: the maximum 18 px from the top, the minimum
// 34 px from the bottom, the others evenly between.
function TickLabels() {
  const { zoom } = useViewState();
  const range = zoomRange(useStore(zoom));
  const list = ticks(range);
  return (
    <div class="analysis__ticks">
      {list.map((tick, index) => {
        const fraction = (list.length - 1 - index) / (list.length - 1);
        return (
          <span class="tick-label" style={{ top: `calc(18px + (100% - 52px) * ${fraction})` }}>
            {tickLabel(tick)}
          </span>
        );
      })}
    </div>
  );
}

export function AnalysisSection() {
  return (
    <section class="analysis">
      <div class="analysis__caption">OUT</div>
      <div class="analysis__plot">
        <FunctionPlot />
      </div>
      <div class="analysis__waveform">
        <WaveformView />
      </div>
      <TickLabels />
      <div class="analysis__gr">
        <GrMeter />
      </div>
    </section>
  );
}
