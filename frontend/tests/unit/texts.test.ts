import { describe, expect, it } from "vitest";
import { LANGUAGES } from "../../src/i18n/languages";
import { ALL_TABLES } from "../../src/i18n/tables";

describe("text tables", () => {
  it.each(Object.entries(ALL_TABLES))("%s has every text in every language", (_name, table) => {
    const keys = Object.keys(table.en).sort();
    for (const language of LANGUAGES) {
      const entries = table[language];
      expect(Object.keys(entries).sort(), language).toEqual(keys);
      for (const key of keys) expect((entries as Record<string, string>)[key], `${language}.${key}`).toMatch(/\S/);
    }
  });

  it("keeps the placeholders of the English text in every language", () => {
    for (const table of Object.values(ALL_TABLES)) {
      for (const [key, english] of Object.entries(table.en)) {
        const wanted = (english.match(/\{\w+\}/g) ?? []).sort();
        for (const language of LANGUAGES) {
          const translated = (table[language] as Record<string, string>)[key] ?? "";
          expect((translated.match(/\{\w+\}/g) ?? []).sort(), `${language}.${key}`).toEqual(wanted);
        }
      }
    }
  });
});
