import { afterEach, describe, expect, it, vi } from "vitest";
import { installHostKeyRouting, restoreHostFocus } from "../../src/host/keyRouting";
import { openModal } from "../../src/host/modalFocus";

describe("host key routing", () => {
  afterEach(() => {
    vi.useRealTimers();
    document.body.innerHTML = "";
  });

  function routed() {
    vi.useFakeTimers();
    const runtime = { focusHostWindow: vi.fn(() => Promise.resolve()) };
    const routing = installHostKeyRouting(runtime, window);
    return { calls: () => runtime.focusHostWindow.mock.calls.length, dispose: () => routing.dispose() };
  }

  it("hands the keyboard back once until the page has it again", () => {
    const { calls, dispose } = routed();
    // A field's close and its focus leaving both ask.
    restoreHostFocus();
    vi.runAllTimers();
    restoreHostFocus();
    vi.runAllTimers();
    expect(calls()).toBe(1);
    // A press into the page gives it the keyboard; the next close hands it back again.
    document.dispatchEvent(new Event("pointerdown", { bubbles: true }));
    restoreHostFocus();
    vi.runAllTimers();
    expect(calls()).toBe(2);
    document.dispatchEvent(new KeyboardEvent("keydown", { key: "Enter", bubbles: true }));
    restoreHostFocus();
    vi.runAllTimers();
    expect(calls()).toBe(3);
    dispose();
  });

  it("keeps the keyboard while a modal is open, also after a pointer release in it", () => {
    const { calls, dispose } = routed();
    document.body.innerHTML = `<div id="dialog"><h2>Settings</h2><button>Close</button></div>`;
    const modal = openModal(document.getElementById("dialog")!);
    document.querySelector("button")!.dispatchEvent(new Event("pointerup", { bubbles: true }));
    restoreHostFocus();
    vi.runAllTimers();
    expect(calls()).toBe(0);
    modal.close();
    restoreHostFocus();
    vi.runAllTimers();
    expect(calls()).toBe(1);
    dispose();
  });

  it("leaves Space to the focused button inside a modal and gives it to the host elsewhere", () => {
    const { calls, dispose } = routed();
    document.body.innerHTML = `<button id="outside">Zarn</button><div id="dialog"><h2>Delete</h2><button id="inside">Cancel</button></div>`;
    const space = (id: string) => {
      const event = new KeyboardEvent("keydown", { key: " ", code: "Space", bubbles: true, cancelable: true });
      document.getElementById(id)!.dispatchEvent(event);
      vi.runAllTimers();
      return event.defaultPrevented;
    };
    expect(space("outside")).toBe(true);
    expect(calls()).toBe(1);
    const modal = openModal(document.getElementById("dialog")!);
    expect(space("inside")).toBe(false);
    expect(calls()).toBe(1);
    modal.close();
    dispose();
  });
});
