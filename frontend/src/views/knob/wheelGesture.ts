// Wheel gestures: a run of wheel events on one control is one edit gesture (one begin, one
// end). It ends 500 ms after the last event, or at once on a pointer press or focus change
// anywhere, when the window loses focus, on a key other than a modifier, or when another
// control's wheel gesture starts.
export const WHEEL_GESTURE_MS = 500;

export interface WheelGestureOwner {
  onBegin(): void;
  onEnd(): void;
}

interface OpenGesture {
  owner: object;
  end: () => void;
  timer: ReturnType<typeof setTimeout> | null;
}

let open: OpenGesture | null = null;
let listening = false;

function finishOpen(): void {
  const gesture = open;
  if (!gesture) return;
  open = null;
  if (gesture.timer !== null) clearTimeout(gesture.timer);
  gesture.end();
}

const MODIFIER_KEYS = new Set(["Shift", "Control", "Alt", "Meta"]);

function listen(): void {
  if (listening || typeof window === "undefined") return;
  listening = true;
  const finish = () => finishOpen();
  document.addEventListener("pointerdown", finish, true);
  document.addEventListener("focusin", finish, true);
  document.addEventListener("focusout", finish, true);
  window.addEventListener("blur", finish);
  document.addEventListener(
    "keydown",
    (event) => {
      if (!MODIFIER_KEYS.has(event.key)) finishOpen();
    },
    true,
  );
}

// Runs `change` inside the owner's wheel gesture, opening it (and finishing another
// control's) when needed.
export function wheelStep(owner: object, callbacks: WheelGestureOwner, change: () => void): void {
  listen();
  if (open && open.owner !== owner) finishOpen();
  if (!open) {
    callbacks.onBegin();
    open = { owner, end: () => callbacks.onEnd(), timer: null };
  }
  const gesture = open;
  if (gesture.timer !== null) clearTimeout(gesture.timer);
  gesture.timer = setTimeout(() => {
    if (open === gesture) finishOpen();
  }, WHEEL_GESTURE_MS);
  change();
}

// Ends the owner's open wheel gesture (a control that unmounts or is disabled).
export function finishWheelGesture(owner?: object): void {
  if (open && (owner === undefined || open.owner === owner)) finishOpen();
}
