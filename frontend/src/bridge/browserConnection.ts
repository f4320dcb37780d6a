// The page's connection when it runs in an ordinary browser through the plug-in's browser bridge
// (the transport of the developer tool tests/browser/bridgeNative.mjs carries its commands over
// the bridge's WebSocket). The transport tells the page what its socket does: it keeps the last
// state in `window.__kestraneBridge.status` and announces each change with a "kestrane-bridge"
// event on the window, whose detail is that state. The page shows why it is not connected (the
// notice stack) while the transport tries again. In the plug-in's own window neither exists.
import { Store } from "../app/store";
import type { ConnectionKey } from "../i18n/tables/connection";

// "waiting": the socket closed with `code` and `reason` (or never opened) and the transport
// tries again in `retryMs`.
export type BridgeStatus =
  | { state: "connecting" }
  | { state: "open" }
  | { state: "waiting"; code: number; reason: string; retryMs: number };

export const BRIDGE_STATUS_EVENT = "kestrane-bridge";

// Close codes of the bridge (its server sends them with a reason) and of the browser.
const ANOTHER_BROWSER = 4001;
const EDITOR_CLOSED = 1001;
const MESSAGE_TOO_BIG = 1009;
const POLICY = 1008;

// None in the plug-in's window.
export const bridgeStatus = new Store<BridgeStatus | null>(null);

function isStatus(value: unknown): value is BridgeStatus {
  if (value === null || typeof value !== "object") return false;
  const state = (value as { state?: unknown }).state;
  if (state === "connecting" || state === "open") return true;
  const { code, reason, retryMs } = value as { code?: unknown; reason?: unknown; retryMs?: unknown };
  return state === "waiting" && typeof code === "number" && typeof reason === "string" && typeof retryMs === "number";
}

interface BridgeWindow {
  __kestraneBridge?: { status?: unknown };
}

// Follows the transport's state from now on (and takes the one it has already); the returned
// function stops.
export function watchBridgeStatus(win: Window = window, store: Store<BridgeStatus | null> = bridgeStatus): () => void {
  const current = (win as unknown as BridgeWindow).__kestraneBridge?.status;
  if (isStatus(current)) store.set(current);
  const onStatus = (event: Event) => {
    const detail = (event as CustomEvent<unknown>).detail;
    if (isStatus(detail)) store.set(detail);
  };
  win.addEventListener(BRIDGE_STATUS_EVENT, onStatus);
  return () => win.removeEventListener(BRIDGE_STATUS_EVENT, onStatus);
}

// What the page says for a status: none while connected or on the first attempt.
export function bridgeStatusText(status: BridgeStatus | null): ConnectionKey | null {
  if (status?.state !== "waiting") return null;
  switch (status.code) {
    case ANOTHER_BROWSER:
      return "otherBrowser";
    case EDITOR_CLOSED:
      return "editorClosed";
    case MESSAGE_TOO_BIG:
      return "tooLarge";
    case POLICY:
      return "cutOff";
    default:
      return "lost";
  }
}
