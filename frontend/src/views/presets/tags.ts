// Tag chips: the colour triple of each known tag (text, border, background) and how many of a
// preset's tags its list entry shows.
import { mix, THEME_COLORS } from "../../theme/theme";

// Each colour is the chip's text; its border and background are the same hue mixed into the
// panel, opaque, so that a hovered or selected row under the chip leaves its contrast alone.
// Every text stays at 4.5:1 or more against its background (tests/unit/theme.test.ts).
export const TAG_COLOURS: Record<string, string> = {
  Aggressive: "#f67f72", Bass: "#a494f6", Bus: "#6fa8dc", Creative: "#e07ad9", Drums: "#e1b84b", General: "#9aa3ad",
  Guitar: "#d98c4a", Master: "#70ffdd", "Mix Bus": "#5fc0e8", Percussion: "#e3a35a", Preamp: "#c9a27c", Punchy: "#ff9a5c",
  Smooth: "#8fd1a8", Synth: "#b18cf2", Transformer: "#b8a07a", Transparent: "#a8d8f0", Utility: "#9aa3ad", Vocal: "#f28cb1", Warm: "#f0a060",
};

export interface TagStyle {
  color: string;
  borderColor: string;
  background: string;
}

// The known tag's colours; null for a tag of another name (drawn in the neutral style).
export function tagStyle(name: string): TagStyle | null {
  const colour = TAG_COLOURS[name];
  if (!colour) return null;
  const panel = THEME_COLORS["surface-panel"]!;
  return { color: colour, borderColor: mix(colour, panel, 0.4), background: mix(colour, panel, 0.12) };
}

// A list entry shows this many tags; the rest are counted in one "+N" chip.
export const LIST_TAGS = 2;

export function listTags(tags: readonly string[]): { shown: readonly string[]; more: number } {
  return tags.length <= LIST_TAGS ? { shown: tags, more: 0 } : { shown: tags.slice(0, LIST_TAGS), more: tags.length - LIST_TAGS };
}
