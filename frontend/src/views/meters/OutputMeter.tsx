// The stereo output meter; to come.
export function OutputMeter() {
  return <div class="panel-placeholder output-meter" />;
}
