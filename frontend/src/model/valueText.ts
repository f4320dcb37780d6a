// Reading a number out of typed text ("−6,5 dB", "+3", "75 %", "-.5").
//
// The text is normalised (compatibility forms, the minus sign U+2212 as "-") and its first
// number is taken: an optional sign, digits, and an optional fraction after a decimal point
// or a decimal comma, or a fraction alone (".5", "-,5"). A comma counts only before digits, so
// "6, 5" is 6. Text is ignored (no number) when it names a unit that is not the control's own
// ("50%" on a dB control, "3 dB" on a percent one), or when its number goes on as an exponent
// or a hexadecimal number ("3e1", "1e999", "0x10"), which cutting it short would misread.
import type { ParamUnit } from "./params";

const NUMBER = /[-+]?(?:\d+(?:[.,]\d+)?|[.,]\d+)/;
const EXPONENT = /^[eE][-+]?\d/;
const HEX_MARKER = /^[xX]/;
// Each unit as typed, for telling a foreign unit apart; "dB" in any case, not inside a word.
const UNIT_PATTERNS: Record<ParamUnit, RegExp> = { dB: /(?<![a-z])db(?![a-z])/i, "%": /%/ };

export function normaliseTypedText(text: string): string {
  return text.normalize("NFKC").replace(/\u2212/g, "-");
}

export function readTypedNumber(text: string, unit: ParamUnit): number | null {
  const normalised = normaliseTypedText(text);
  for (const [other, pattern] of Object.entries(UNIT_PATTERNS)) {
    if (other !== unit && pattern.test(normalised)) return null;
  }
  const match = NUMBER.exec(normalised);
  if (!match) return null;
  const rest = normalised.slice(match.index + match[0].length);
  if (EXPONENT.test(rest)) return null;
  if (HEX_MARKER.test(rest) && /^[-+]?0$/.test(match[0])) return null;
  const value = Number(match[0].replace(",", "."));
  return Number.isFinite(value) ? value : null;
}

// The text a value field starts with: the first number of the display text, or the whole
// text when it has none.
export function editableNumberText(text: string): string {
  const match = NUMBER.exec(normaliseTypedText(text));
  return match ? match[0] : text;
}
