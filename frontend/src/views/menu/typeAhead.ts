// Type-ahead in the page's lists: typed letters jump to the next entry whose label starts with
// them (a list of settings values, the preset browser's presets).
// Typed letters within this time of each other form one search text.
export const TYPE_AHEAD_MS = 700;

// The entry that typed text `search` selects, starting after `from` (wrapping around); a text of
// one repeated letter cycles through the entries that start with it. -1 when none matches.
export function typeAheadIndex(labels: readonly string[], search: string, from: number): number {
  if (labels.length === 0 || search === "") return -1;
  const wanted = search.toLocaleLowerCase();
  const repeated = [...wanted].every((ch) => ch === wanted[0]);
  const matches = (i: number, text: string) => labels[i]!.toLocaleLowerCase().startsWith(text);
  // A longer text first looks at the current entry itself, so that typing on refines it.
  const start = wanted.length > 1 ? from : from + 1;
  for (let step = 0; step < labels.length; step++) {
    const i = (((start + step) % labels.length) + labels.length) % labels.length;
    if (matches(i, wanted)) return i;
  }
  if (repeated && wanted.length > 1) return typeAheadIndex(labels, wanted[0]!, from);
  return -1;
}

// The text typed so far into one list: a key within TYPE_AHEAD_MS of the previous one adds to it.
export class TypeAheadSearch {
  private text = "";
  private at = Number.NEGATIVE_INFINITY;

  // Whether a Space typed at `at` goes on with the search (rather than choosing).
  continues(at: number): boolean {
    return this.text !== "" && at - this.at < TYPE_AHEAD_MS;
  }

  reset(): void {
    this.text = "";
    this.at = Number.NEGATIVE_INFINITY;
  }

  // The entry of `labels` that the search with `key` typed at `at` selects, from `from`; -1 for none.
  find(key: string, at: number, labels: readonly string[], from: number): number {
    this.text = at - this.at < TYPE_AHEAD_MS ? this.text + key : key;
    this.at = at;
    return typeAheadIndex(labels, this.text, from);
  }
}
