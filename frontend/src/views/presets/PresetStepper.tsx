// The preset stepper ("<", the active preset's name, ">"); to come with the presets.
export function PresetStepper() {
  return <div class="preset-stepper preset-stepper--placeholder" />;
}
