// Reading a number out of typed text ("−6,5 dB", "+3", "75 %").
//
// The text is normalised (compatibility forms, the minus sign U+2212 as "-") and its first
// number is taken: an optional sign, digits, and an optional fraction after a decimal point
// or a decimal comma. A comma counts only between digits, so "6, 5" is 6.
const NUMBER = /[-+]?\d+(?:[.,]\d+)?/;

export function normaliseTypedText(text: string): string {
  return text.normalize("NFKC").replace(/\u2212/g, "-");
}

export function readTypedNumber(text: string): number | null {
  const match = NUMBER.exec(normaliseTypedText(text));
  if (!match) return null;
  const value = Number(match[0].replace(",", "."));
  return Number.isFinite(value) ? value : null;
}

// The text a value field starts with: the first number of the display text, or the whole
// text when it has none.
export function editableNumberText(text: string): string {
  const match = NUMBER.exec(normaliseTypedText(text));
  return match ? match[0] : text;
}
