// The analysis section, left to right: the "OUT" caption, the function plot (236 px), the
// waveform view (the free width), the tick labels of the shared range (32 px) and the GR
// meter (98 px).
import { FunctionPlot } from "../plot/FunctionPlot";
import { WaveformView } from "../waveform/WaveformView";
import { GrMeter } from "../meters/GrMeter";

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
      <div class="analysis__ticks" />
      <div class="analysis__gr">
        <GrMeter />
      </div>
    </section>
  );
}
