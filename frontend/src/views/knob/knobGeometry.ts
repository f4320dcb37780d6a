// Knob geometry (angles in degrees, 0 pointing up, clockwise positive): the knob sweeps 270
// degrees from -135 to +135.
import { clamp } from "../../model/params";

export const START_ANGLE = -135;
export const SWEEP = 270;

export type ArcKind = { kind: "hidden" } | { kind: "fromMinimum" } | { kind: "fromOrigin"; origin: number };

export function valueAngle(value: number): number {
  return START_ANGLE + clamp(Number.isFinite(value) ? value : 0, 0, 1) * SWEEP;
}

export function arcRadius(size: number, lineWidth: number): number {
  return size / 2 + 6 + lineWidth / 2;
}

export function grooveWidth(size: number): number {
  return size <= 50 ? 2 : 3;
}

export function indicatorMargin(size: number, margin: number, lineWidth: number): number {
  return Math.min(margin, Math.max(0, (size * 0.22 - grooveWidth(size) - 2 * lineWidth) / 2));
}

// The pointer line: from `margin` inside the face's rim, 22 % of the face minus the groove
// and twice the margin long.
export function pointerLine(size: number, margin: number, lineWidth: number): { outer: number; inner: number } {
  const m = indicatorMargin(size, margin, lineWidth);
  const groove = grooveWidth(size);
  const faceRadius = size / 2 - groove;
  const length = Math.max(0, size * 0.22 - groove - 2 * m);
  const outer = faceRadius - m;
  return { outer, inner: outer - length };
}

// The value arc's angles, or null when there is none to draw (and a dot at the origin instead,
// for an arc from an origin the value sits on).
export function valueArc(arc: ArcKind, value: number): { from: number; to: number } | null {
  if (arc.kind === "hidden") return null;
  const from = arc.kind === "fromMinimum" ? START_ANGLE : valueAngle(arc.origin);
  const to = valueAngle(value);
  return Math.abs(to - from) > 0.5 ? { from, to } : null;
}

export function polar(cx: number, cy: number, radius: number, angleDeg: number): { x: number; y: number } {
  const radians = (angleDeg * Math.PI) / 180;
  return { x: cx + radius * Math.sin(radians), y: cy - radius * Math.cos(radians) };
}

export function arcPath(cx: number, cy: number, radius: number, from: number, to: number): string {
  const start = polar(cx, cy, radius, Math.min(from, to));
  const end = polar(cx, cy, radius, Math.max(from, to));
  const large = Math.abs(to - from) > 180 ? 1 : 0;
  return `M ${start.x} ${start.y} A ${radius} ${radius} 0 ${large} 1 ${end.x} ${end.y}`;
}

// Drag: (dx - dy) × 0.005 per pixel, one tenth with a fine-adjust modifier.
export const DRAG_PER_PIXEL = 0.005;
export const FINE_FACTOR = 0.1;
export const DRAG_THRESHOLD_PX = 3;

export function dragChange(dx: number, dy: number, fine: boolean): number {
  return (dx - dy) * DRAG_PER_PIXEL * (fine ? FINE_FACTOR : 1);
}

// Wheel: the vertical delta (or the horizontal one with Shift when there is none), in pixels
// (16 per line, 170 per page), times 0.0002, negated unless the device inverts it.
export const WHEEL_PER_PIXEL = 0.0002;

export interface WheelInput {
  deltaX: number;
  deltaY: number;
  deltaMode: number;
  shiftKey: boolean;
  fine: boolean;
  invertedFromDevice: boolean;
}

export function wheelChange(input: WheelInput): number {
  let raw = input.deltaY;
  if (raw === 0 && input.shiftKey) raw = input.deltaX;
  const scale = input.deltaMode === 1 ? 16 : input.deltaMode === 2 ? 170 : 1;
  const step = raw * scale * WHEEL_PER_PIXEL;
  const change = input.invertedFromDevice ? step : -step;
  return change * (input.fine ? FINE_FACTOR : 1);
}

export function isFine(event: { shiftKey: boolean; ctrlKey: boolean; metaKey: boolean }): boolean {
  return event.shiftKey || event.ctrlKey || event.metaKey;
}
