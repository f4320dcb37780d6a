import { afterEach, describe, expect, it, vi } from "vitest";
import { modalOpen, nextStop, openModal } from "../../src/host/modalFocus";

// A page like the editor's: the main view with the button that opens a panel, the overlays with
// the panel (which opens a dialog of its own) and the notices, which stay operable.
function page() {
  document.body.innerHTML = `
    <div id="app">
      <div class="editor"><button id="opener">Settings</button><button id="other">Presets</button></div>
      <div class="overlays">
        <div id="panel-backdrop">
          <div id="panel"><h2>Settings</h2><button id="close">×</button><button id="generate">Generate</button></div>
        </div>
        <div class="notices" data-modal-exempt><button id="notice">Close notice</button></div>
        <div id="browser"><button>Load</button></div>
      </div>
    </div>`;
  const get = (id: string) => document.getElementById(id)!;
  return { get };
}

const inert = () => [...document.querySelectorAll("[inert]")].map((element) => element.id || element.className);
const key = (key: string, init: KeyboardEventInit = {}) => {
  const event = new KeyboardEvent("keydown", { key, bubbles: true, cancelable: true, ...init });
  (document.activeElement ?? document.body).dispatchEvent(event);
  return event;
};

afterEach(() => {
  document.body.innerHTML = "";
});

describe("modal focus", () => {
  it("moves focus in, makes the rest inert but the notices, and gives focus back to the opener", () => {
    const { get } = page();
    get("opener").focus();
    const escape = vi.fn();
    const modal = openModal(get("panel"), { onEscape: escape });
    expect(modalOpen()).toBe(true);
    expect(document.activeElement).toBe(get("panel").querySelector("h2"));
    expect(inert()).toEqual(["editor", "browser"]);
    expect(key("Escape").defaultPrevented).toBe(true);
    expect(escape).toHaveBeenCalledTimes(1);
    modal.close();
    expect(modalOpen()).toBe(false);
    expect(inert()).toEqual([]);
    expect(document.activeElement).toBe(get("opener"));
  });

  it("sends Escape to the top modal only, with the options given last, and steps back one level on close", () => {
    const { get } = page();
    get("opener").focus();
    const panelEscape = vi.fn();
    const panel = openModal(get("panel"), { onEscape: panelEscape });
    const dialog = document.createElement("div");
    dialog.innerHTML = `<p>Generate Support File</p><button id="cancel" data-autofocus>Cancel</button>`;
    get("panel-backdrop").append(dialog);
    get("generate").focus();
    const first = vi.fn();
    const latest = vi.fn();
    const support = openModal(dialog, { onEscape: first });
    expect(document.activeElement).toBe(get("cancel"));
    expect(inert()).toEqual(["editor", "panel", "browser"]);
    support.update({ onEscape: latest });
    key("Escape");
    expect([first.mock.calls.length, latest.mock.calls.length, panelEscape.mock.calls.length]).toEqual([0, 1, 0]);
    support.close();
    dialog.remove();
    expect(modalOpen()).toBe(true);
    expect(document.activeElement).toBe(get("generate"));
    expect(inert()).toEqual(["editor", "browser"]);
    key("Escape");
    expect(panelEscape).toHaveBeenCalledTimes(1);
    panel.close();
    expect(document.activeElement).toBe(get("opener"));
  });

  it("leaves keys that the focused element handled, and keys typed in a composition, alone", () => {
    const { get } = page();
    const escape = vi.fn();
    const modal = openModal(get("panel"), { onEscape: escape });
    get("close").addEventListener("keydown", (event) => event.preventDefault(), { once: true });
    get("close").focus();
    key("Escape");
    key("Escape", { isComposing: true });
    expect(escape).not.toHaveBeenCalled();
    modal.close();
    key("Escape");
    expect(escape).not.toHaveBeenCalled();
  });

  it("cycles Tab stops both ways, from a stop or from an element between stops", () => {
    document.body.innerHTML = `<h2 id="title">Title</h2><button id="a">a</button><p id="text">text</p><button id="b">b</button><button id="c">c</button>`;
    const [title, a, text, b, c] = ["title", "a", "text", "b", "c"].map((id) => document.getElementById(id)!);
    const stops = [a, b, c];
    expect([nextStop(stops, c, false), nextStop(stops, a, true), nextStop(stops, b, false)]).toEqual([a, c, c]);
    expect([nextStop(stops, title, false), nextStop(stops, title, true)]).toEqual([a, c]);
    expect([nextStop(stops, text, false), nextStop(stops, text, true)]).toEqual([b, a]);
    expect([nextStop(stops, null, false), nextStop(stops, null, true), nextStop([], a, false)]).toEqual([a, c, null]);
  });
});

describe("focus rings", () => {
  it("are drawn from a navigation key until the next pointer press", async () => {
    const { installFocusRing } = await import("../../src/host/focusRing");
    const dispose = installFocusRing(document);
    const marked = () => document.documentElement.hasAttribute("data-keyboard");
    document.dispatchEvent(new KeyboardEvent("keydown", { key: "a", bubbles: true }));
    expect(marked()).toBe(false);
    document.dispatchEvent(new KeyboardEvent("keydown", { key: "Tab", bubbles: true }));
    expect(marked()).toBe(true);
    document.dispatchEvent(new Event("pointerdown", { bubbles: true }));
    expect(marked()).toBe(false);
    document.dispatchEvent(new KeyboardEvent("keydown", { key: "ArrowRight", bubbles: true }));
    dispose();
    expect(marked()).toBe(false);
  });
});
