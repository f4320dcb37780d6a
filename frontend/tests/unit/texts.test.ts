import { describe, expect, it } from "vitest";
import { LANGUAGES } from "../../src/i18n/languages";
import { ALL_TABLES, common, controls, settingsTexts } from "../../src/i18n/tables";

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

  it("gives different things different names in every language", () => {
    // Names a user meets side by side: the controls bar and the settings panel (its gear
    // button and its title).
    type Name = (language: (typeof LANGUAGES)[number]) => string | undefined;
    const pairs: [string, Name, Name][] = [
      ["controls bar / settings panel", (l) => controls[l].controls, (l) => settingsTexts[l].title],
      ["controls bar / settings button", (l) => controls[l].controls, (l) => common[l].settings],
    ];
    for (const [what, first, second] of pairs) {
      for (const language of LANGUAGES) expect(first(language)?.toLocaleLowerCase(), `${language}: ${what}`).not.toBe(second(language)?.toLocaleLowerCase());
    }
  });

  it("names the knobs in every text as the knobs' own labels do", () => {
    // English knob names, their labels' keys; a label's U+200B marks a break, not a letter.
    const knobs: [string, "inputGainLabel" | "outputGainLabel" | "thresholdLabel" | "saturationLabel" | "dryWetLabel"][] = [
      ["Input Gain", "inputGainLabel"],
      ["Output Gain", "outputGainLabel"],
      ["Threshold", "thresholdLabel"],
      ["Saturation", "saturationLabel"],
      ["Dry/Wet", "dryWetLabel"],
    ];
    const wrong: string[] = [];
    for (const [tableName, table] of Object.entries(ALL_TABLES)) {
      for (const [key, english] of Object.entries(table.en)) {
        for (const [name, labelKey] of knobs) {
          if (!english.includes(name) || key === labelKey) continue;
          for (const language of LANGUAGES) {
            const label = controls[language][labelKey]!.replaceAll("\u200b", "");
            const translated = (table[language] as Record<string, string>)[key] ?? "";
            if (!translated.toLocaleLowerCase(language).includes(label.toLocaleLowerCase(language))) wrong.push(`${tableName}.${key} (${language}) lacks "${label}": ${translated}`);
          }
        }
      }
    }
    expect(wrong).toEqual([]);
  });
});
