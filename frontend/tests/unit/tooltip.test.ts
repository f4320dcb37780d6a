import { afterEach, describe, expect, it, vi } from "vitest";
import { h, render } from "preact";
import { act } from "preact/test-utils";
import { TOOLTIP_DELAY_MS, TooltipLayer, tooltipPlacement } from "../../src/views/layout/TooltipLayer";

function pointer(type: string, target: Element, init: PointerEventInit = {}) {
  act(() => void target.dispatchEvent(new PointerEvent(type, { bubbles: true, clientX: 100, clientY: 50, ...init })));
}

describe("page tooltips", () => {
  afterEach(() => {
    vi.useRealTimers();
    document.body.innerHTML = "";
  });

  function mount() {
    vi.useFakeTimers();
    const root = document.createElement("div");
    root.innerHTML = '<button id="owner" data-tooltip="Settings"><span id="inner">icon</span></button><div id="plain"></div>';
    document.body.append(root);
    const layer = document.createElement("div");
    document.body.append(layer);
    act(() => render(h(TooltipLayer, null), layer));
    const tooltip = () => document.querySelector(".tooltip")?.textContent ?? null;
    const wait = (ms: number) => act(() => void vi.advanceTimersByTime(ms));
    return { owner: root.querySelector("#owner")!, inner: root.querySelector("#inner")!, plain: root.querySelector("#plain")!, tooltip, wait };
  }

  it("shows an element's data-tooltip after the pointer rests on it, and hides it when the pointer leaves", () => {
    const { inner, plain, tooltip, wait } = mount();
    pointer("pointerover", inner);
    wait(TOOLTIP_DELAY_MS - 50);
    expect(tooltip()).toBeNull();
    wait(100);
    expect(tooltip()).toBe("Settings");
    pointer("pointerout", inner, { relatedTarget: plain });
    pointer("pointerover", plain);
    expect(tooltip()).toBeNull();
  });

  it("stays away during a press, a drag or a key, until the pointer comes back", () => {
    const { owner, inner, plain, tooltip, wait } = mount();
    pointer("pointerover", inner);
    wait(TOOLTIP_DELAY_MS + 10);
    pointer("pointerdown", inner);
    expect(tooltip()).toBeNull();
    pointer("pointermove", inner);
    wait(TOOLTIP_DELAY_MS + 10);
    expect(tooltip()).toBeNull();
    // Entering with a button held (a knob drag passing over) shows nothing either.
    pointer("pointerout", owner, { relatedTarget: plain });
    pointer("pointerover", inner, { buttons: 1 });
    wait(TOOLTIP_DELAY_MS + 10);
    expect(tooltip()).toBeNull();
    pointer("pointerout", owner, { relatedTarget: plain });
    pointer("pointerover", inner);
    wait(TOOLTIP_DELAY_MS + 10);
    expect(tooltip()).toBe("Settings");
    act(() => void document.dispatchEvent(new KeyboardEvent("keydown", { key: "a" })));
    expect(tooltip()).toBeNull();
  });

  it.each([
    // [case, pointer x, pointer y, expected left, expected top]
    ["right of and under the pointer", 100, 50, 112, 70],
    ["left of the pointer at the window's right edge", 900, 50, 900 - 12 - 200, 70],
    ["over the pointer at the window's bottom", 100, 380, 112, 380 - 8 - 40],
  ])("is placed %s, inside a 960 x 400 window", (_, x, y, left, top) => {
    expect(tooltipPlacement(x as number, y as number, 200, 40, 960, 400)).toEqual({ left, top });
  });
});
