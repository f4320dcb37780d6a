import { describe, expect, it } from "vitest";
import { popoverPosition } from "../../src/views/settings/HelpButton";

// The settings panel of a 960 x 400 editor, and a "?" button (18 px) at a given height.
const panel = { top: 16, bottom: 384, left: 140, right: 820 };
const button = (top: number, left = 200) => ({ top, bottom: top + 18, left, right: left + 18, width: 18, height: 18, x: left, y: top, toJSON: () => ({}) }) as DOMRect;

describe("help popover placement", () => {
  it.each([
    // [case, button top, popover height, expected top, expected max height]
    ["under the button when it fits", 86, 84, 112, 256],
    ["above the button when only there it fits", 264, 184, 72, 224],
    ["above, touching the 16 px inset exactly", 240, 192, 40, 200],
    ["on the roomier side below, scrolling, when it fits on neither", 120, 300, 146, 222],
    ["on the roomier side above, scrolling, when it fits on neither", 260, 300, 32, 220],
  ])("%s", (_, top, height, expectedTop, expectedMax) => {
    const placed = popoverPosition(button(top as number), height as number, panel);
    expect(placed.top).toBe(expectedTop);
    expect(placed.maxHeight).toBe(expectedMax);
    const shown = Math.min(height as number, placed.maxHeight);
    // Inside the panel's 16 px inset, and never over its button.
    expect(placed.top).toBeGreaterThanOrEqual(panel.top + 16);
    expect(placed.top + shown).toBeLessThanOrEqual(panel.bottom - 16);
    const b = button(top as number);
    expect(placed.top + shown <= b.top - 8 || placed.top >= b.bottom + 8).toBe(true);
  });

  it("keeps the 320 px popover 16 px inside the panel's sides", () => {
    expect(popoverPosition(button(86, 150), 84, panel).left).toBe(156);
    expect(popoverPosition(button(86, 800), 84, panel).left).toBe(820 - 16 - 320);
    expect(popoverPosition(button(86, 400), 84, panel).left).toBe(409 - 160);
  });
});
