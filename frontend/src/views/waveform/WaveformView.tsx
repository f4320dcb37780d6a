// The scrolling clip waveform; to come. Canvas drawing in its own module (waveformDrawing.ts).
export function WaveformView() {
  return <div class="panel-placeholder" />;
}
