// Text lookup: every table holds one entry per language; a missing entry falls back to
// English; "{name}" placeholders are filled from the given values.
import type { Language } from "./languages";

export type TextTable<K extends string> = { en: Record<K, string> } & Record<Exclude<Language, "en">, Partial<Record<K, string>>>;

export function lookup<K extends string>(table: TextTable<K>, locale: Language, key: K): string {
  return table[locale][key] ?? table.en[key];
}

export function format(template: string, values: Record<string, string | number> = {}): string {
  return template.replace(/\{(\w+)\}/g, (whole, name: string) => (name in values ? String(values[name]) : whole));
}

export function text<K extends string>(
  table: TextTable<K>,
  locale: Language,
  key: K,
  values?: Record<string, string | number>,
): string {
  return format(lookup(table, locale, key), values);
}
