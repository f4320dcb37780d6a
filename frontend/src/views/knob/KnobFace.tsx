// Draws a knob (track, value arc, metal face, groove, pointer line) from its geometry. Pure
// drawing: no state, no events.
import { arcPath, arcRadius, grooveWidth, pointerLine, polar, valueAngle, valueArc, type ArcKind } from "./knobGeometry";

export interface KnobFaceProps {
  value: number;
  size: number;
  arc: ArcKind;
  lineWidth: number;
  margin: number;
  disabled: boolean;
  gradientId: string;
}

export function KnobFace({ value, size, arc, lineWidth, margin, disabled, gradientId }: KnobFaceProps) {
  const radius = arcRadius(size, lineWidth);
  const extent = Math.ceil(radius + lineWidth / 2 + 1);
  const box = extent * 2;
  const c = extent;
  const groove = grooveWidth(size);
  const angle = valueAngle(value);
  const line = pointerLine(size, margin, lineWidth);
  const p1 = polar(c, c, line.outer, angle);
  const p2 = polar(c, c, line.inner, angle);
  const arcAngles = valueArc(arc, value);
  const origin = arc.kind === "fromOrigin" && !arcAngles ? polar(c, c, radius, valueAngle(arc.origin)) : null;
  return (
    <svg
      class={`knob__face${disabled ? " knob__face--disabled" : ""}`}
      width={box}
      height={box}
      viewBox={`0 0 ${box} ${box}`}
      style={{ margin: `${-(box - size) / 2}px` }}
      aria-hidden="true"
    >
      <defs>
        <radialGradient id={gradientId} cx="38%" cy="30%" r="80%">
          <stop offset="0%" stop-color="var(--theme-metal-face-top)" />
          <stop offset="100%" stop-color="var(--theme-metal-face-bottom)" />
        </radialGradient>
      </defs>
      {arc.kind !== "hidden" && (
        <path d={arcPath(c, c, radius, -135, 135)} class="knob__track" fill="none" stroke-width={1} />
      )}
      {arcAngles && (
        <path
          d={arcPath(c, c, radius, arcAngles.from, arcAngles.to)}
          class="knob__arc"
          fill="none"
          stroke-width={lineWidth}
          stroke-linecap="round"
        />
      )}
      {origin && <circle cx={origin.x} cy={origin.y} r={lineWidth / 2} class="knob__arc-dot" />}
      <circle cx={c} cy={c} r={size / 2} class="knob__rim" />
      <circle cx={c} cy={c} r={size / 2 - groove / 2} class="knob__groove" fill="none" stroke-width={groove} />
      <circle cx={c} cy={c} r={size / 2 - groove} fill={`url(#${gradientId})`} />
      <line x1={p1.x} y1={p1.y} x2={p2.x} y2={p2.y} class="knob__pointer" stroke-width={lineWidth} stroke-linecap="round" />
    </svg>
  );
}
