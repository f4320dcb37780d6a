import { describe, expect, it } from "vitest";
import { Store } from "../../src/app/store";
import { BRIDGE_STATUS_EVENT, bridgeStatusText, watchBridgeStatus, type BridgeStatus } from "../../src/bridge/browserConnection";

describe("the page's connection in a browser", () => {
  it("says why it is not connected from the close code, and nothing while connected or connecting", () => {
    const cases: [BridgeStatus | null, string | null][] = [
      [null, null],
      [{ state: "connecting" }, null],
      [{ state: "open" }, null],
      [{ state: "waiting", code: 4001, reason: "Another browser is already connected to this plugin GUI", retryMs: 250 }, "otherBrowser"],
      [{ state: "waiting", code: 1001, reason: "The plugin GUI was closed", retryMs: 250 }, "editorClosed"],
      [{ state: "waiting", code: 1009, reason: "", retryMs: 500 }, "tooLarge"],
      [{ state: "waiting", code: 1008, reason: "Sending faster than the bridge reads", retryMs: 2000 }, "cutOff"],
      [{ state: "waiting", code: 1006, reason: "", retryMs: 2000 }, "lost"],
    ];
    for (const [status, key] of cases) expect(bridgeStatusText(status), JSON.stringify(status)).toBe(key);
  });

  it("takes the transport's state at start and follows its announcements, ignoring malformed ones", () => {
    const store = new Store<BridgeStatus | null>(null);
    (window as unknown as { __kestraneBridge?: unknown }).__kestraneBridge = { status: { state: "waiting", code: 4001, reason: "", retryMs: 250 } };
    const stop = watchBridgeStatus(window, store);
    expect(store.get()).toEqual({ state: "waiting", code: 4001, reason: "", retryMs: 250 });
    window.dispatchEvent(new CustomEvent(BRIDGE_STATUS_EVENT, { detail: { state: "open" } }));
    expect(store.get()).toEqual({ state: "open" });
    for (const detail of [null, "closed", { state: "waiting", code: "1006" }, { state: "gone" }]) {
      window.dispatchEvent(new CustomEvent(BRIDGE_STATUS_EVENT, { detail }));
    }
    expect(store.get()).toEqual({ state: "open" });
    stop();
    window.dispatchEvent(new CustomEvent(BRIDGE_STATUS_EVENT, { detail: { state: "connecting" } }));
    expect(store.get()).toEqual({ state: "open" });
    delete (window as unknown as { __kestraneBridge?: unknown }).__kestraneBridge;
  });
});
