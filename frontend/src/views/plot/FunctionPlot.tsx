// The transfer-curve plot with its knee handle and input-peak marker; to come. Canvas drawing
// goes in its own module beside this one (plotDrawing.ts), state stays here.
export function FunctionPlot() {
  return <div class="panel-placeholder" />;
}
