// The gain-reduction meter; to come (MeterStore and the meter driver in this folder).
export function GrMeter() {
  return <div class="panel-placeholder" />;
}
