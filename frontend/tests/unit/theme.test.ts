// Contrast of the page's colours where they meet (WCAG 2.1: 4.5:1 for text, 3:1 for the parts
// of controls that show their state), and the tag chips of the preset browser.
import { describe, expect, it } from "vitest";
import { THEME_COLORS, mix, rgbChannels } from "../../src/theme/theme";
import { TAG_COLOURS, listTags, tagStyle } from "../../src/views/presets/tags";

function luminance(colour: string): number {
  const [r, g, b] = rgbChannels(colour)
    .split(" ")
    .map((channel) => {
      const c = Number(channel) / 255;
      return c <= 0.03928 ? c / 12.92 : ((c + 0.055) / 1.055) ** 2.4;
    });
  return 0.2126 * r! + 0.7152 * g! + 0.0722 * b!;
}

function contrast(a: string, b: string): number {
  const [light, dark] = [luminance(a), luminance(b)].sort((x, y) => y - x);
  return (light! + 0.05) / (dark! + 0.05);
}

const theme = (name: string) => THEME_COLORS[name]!;

describe("theme contrast", () => {
  // Text colours on the surfaces they are drawn on.
  const cases: [string, string, number][] = [
    ["text-muted", "surface-header", 4.5], // the version beside the name
    ["text-muted", "surface-panel", 4.5], // the preset list's section titles
    ["text-muted", "dialog-background", 4.5], // menus and dialogs: "-3 dB GR", the consent prompt's last line
    ["text-secondary", "surface-hover", 4.5], // a menu's highlighted row ("-3 dB GR" brightens there)
    ["text-label", "surface-panel", 4.5],
    ["text-primary", "surface-hover", 4.5],
    // The ring around a menu's keyboard item, against the menu.
    ["outline-focus", "dialog-background", 3],
  ];
  it.each(cases)("%s on %s reaches %s:1", (text, surface, wanted) => {
    expect(contrast(theme(text), theme(surface))).toBeGreaterThanOrEqual(wanted);
  });

  it("gives every known tag chip a text of 4.5:1 on an opaque background", () => {
    for (const name of Object.keys(TAG_COLOURS)) {
      const style = tagStyle(name)!;
      expect(style.background, name).toMatch(/^#[0-9a-f]{6}$/);
      expect(contrast(style.color, style.background), name).toBeGreaterThanOrEqual(4.5);
    }
    expect(tagStyle("Something else")).toBeNull();
  });

  it("mixes colours in sRGB", () => {
    expect(mix("#ffffff", "#000000", 0.5)).toBe("#808080");
    expect(mix("#70ffdd", "#24262b", 1)).toBe("#70ffdd");
    expect(mix("#70ffdd", "#24262b", 0)).toBe("#24262b");
  });
});

describe("preset list tags", () => {
  it("shows two tags and counts the rest", () => {
    expect(listTags([])).toEqual({ shown: [], more: 0 });
    expect(listTags(["Drums", "Punchy"])).toEqual({ shown: ["Drums", "Punchy"], more: 0 });
    expect(listTags(["Vocal", "Guitar", "Synth", "Transparent"])).toEqual({ shown: ["Vocal", "Guitar"], more: 2 });
  });
});
