// A knob bound to one of the five parameters through the parameter model.
import { useEditor } from "../../app/editorContext";
import { useStore } from "../../app/store";
import { useLocale } from "../../i18n/locale";
import { controls } from "../../i18n/tables";
import { text } from "../../i18n/text";
import { displayText, PARAM_SPECS, toDisplay, type ParamKey } from "../../model/params";
import type { ParamModel } from "../../model/paramModel";
import { Knob, withoutBreakMarks } from "./Knob";
import type { ArcKind } from "./knobGeometry";

const LABEL_KEYS = {
  inputGain: "inputGainLabel",
  outputGain: "outputGainLabel",
  saturation: "saturationLabel",
  threshold: "thresholdLabel",
  dryWet: "dryWetLabel",
} as const;

export interface ParamKnobProps {
  paramKey: ParamKey;
  size: number;
  arc: ArcKind;
  lineWidth: number;
  indicatorMargin: number;
  labelSize: number;
  large?: boolean;
  labelGap?: number;
  labelMaxWidth?: number;
}

export function ParamKnob(props: ParamKnobProps) {
  const { params } = useEditor();
  return params ? <BoundKnob {...props} params={params} /> : null;
}

function BoundKnob({ paramKey, params, ...look }: ParamKnobProps & { params: ParamModel }) {
  const { hoverHelp } = useEditor();
  const locale = useLocale();
  const help = useStore(hoverHelp) === "shown";
  const values = useStore(params.values);
  const texts = useStore(params.texts);
  // The table's label with its break marks for the look; names and tooltips without them.
  const label = text(controls, locale, LABEL_KEYS[paramKey]);
  const name = withoutBreakMarks(label);
  const spec = PARAM_SPECS[paramKey];
  const helpText = text(controls, locale, paramKey);
  return (
    <Knob
      id={paramKey}
      value={values[paramKey]}
      defaultValue={PARAM_SPECS[paramKey].defaultNormalized}
      label={label}
      reading={{ min: spec.min, max: spec.max, now: Math.round(toDisplay(paramKey, values[paramKey]) * 10) / 10 }}
      displayText={displayText(paramKey, values[paramKey], texts)}
      knobTooltip={help ? `${name}\n${helpText}\n\n${text(controls, locale, "knobInstructions")}` : undefined}
      labelTooltip={help ? `${name}\n${helpText}` : undefined}
      valueTooltip={help ? text(controls, locale, "number") : undefined}
      fieldTooltip={help ? text(controls, locale, "input") : undefined}
      onBegin={() => params.beginParamEdit(paramKey)}
      onChange={(value) => params.knobChange(paramKey, value)}
      onEnd={() => params.endParamEdit(paramKey)}
      onTextCommit={(typed) => void params.commitText(paramKey, typed)}
      {...look}
    />
  );
}
