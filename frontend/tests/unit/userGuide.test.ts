import { describe, expect, it } from "vitest";
import { NoticeLists } from "../../src/app/notices";
import { openUserGuide } from "../../src/views/layout/userGuide";
import { guideFolderFromFailure, supportFileFromFailure } from "../../src/views/layout/openFailure";
import type { DeviceClient } from "../../src/bridge/deviceCommands";
import { LANGUAGES, type Language } from "../../src/i18n/languages";
import { FACTS, MODE_LABELS } from "../../help/facts";
import { renderHelpPage } from "../../help/render";
import { guideWords } from "../../help/words";

describe("user guide that no browser opened", () => {
  it.each([
    // [case, the device's failure text, the folder named]
    ["a page", "Failed to open Kestrane user guide: /home/u/.cache/Marrowick/Kestrane/help/abc/en.html: xdg-open exited with 3", "/home/u/.cache/Marrowick/Kestrane/help/abc"],
    ["a page at a section", "Failed to open Kestrane user guide: /tmp/x/help/ja.html#faq-oversampling-adaa: no handler", "/tmp/x/help"],
    ["a folder with ': ' in its name", "Failed to open Kestrane user guide: /tmp/a: b/help/de.html: failed", "/tmp/a: b/help"],
    ["a failure to write the guide", "Failed to extract Kestrane user guide: No space left on device", null],
    ["another failure", "zev invoke not available", null],
  ])("%s", (_, message, folder) => {
    expect(guideFolderFromFailure(message)).toBe(folder);
  });

  it("says where the guide is, in the page's language; any other failure is shown as it came", async () => {
    const failing = (error: unknown) => ({ product: () => Promise.reject(error) }) as unknown as DeviceClient;
    const notices = new NoticeLists();
    await openUserGuide(failing({ code: "INTERNAL", message: "Failed to open Kestrane user guide: /c/help/x/fr.html: no browser" }), notices, "fr");
    await openUserGuide(failing(new Error("Failed to extract Kestrane user guide: disk full")), notices, "en");
    expect(notices.errors.get()).toEqual([
      "Aucun navigateur n’a pu ouvrir le guide de l’utilisateur. Il a été enregistré dans ce dossier : /c/help/x",
      "Failed to extract Kestrane user guide: disk full",
    ]);
  });
});

describe("support file whose folder no file manager opened", () => {
  it.each([
    // [case, the device's failure, the file named]
    ["the archive", "Failed to open Kestrane support file folder: /home/u/.cache/Marrowick/Kestrane/Support/Kestrane Support.zip: xdg-open exited with status 3", "/home/u/.cache/Marrowick/Kestrane/Support/Kestrane Support.zip"],
    ["as the device's error record", { code: "INTERNAL", message: "Failed to open Kestrane support file folder: /c/a: b/Kestrane Support.zip: no handler" }, "/c/a: b/Kestrane Support.zip"],
    ["a failure to write it", "Failed to create Kestrane support file folder: /c/Support: Permission denied", null],
    ["the guide's failure", "Failed to open Kestrane user guide: /c/help/x/en.html: no browser", null],
  ])("%s", (_, error, file) => {
    expect(supportFileFromFailure(error)).toBe(file);
  });
});

describe("user guide text", () => {
  const visible = (language: Language) =>
    renderHelpPage(language)
      .replace(/<img[^>]*>/g, "")
      .replace(/<[^>]+>/g, " ")
      .replace(/&quot;/g, '"')
      .replace(/&lt;/g, "<")
      .replace(/&gt;/g, ">")
      .replace(/&amp;/g, "&");
  // Every figure written in a page, without its sign, in page order.
  const figures = (text: string) => [...text.matchAll(/\d+(?:[.,]\d+)?/g)].map((match) => Number(match[0].replace(",", ".")));
  const sorted = (values: number[]) => [...values].sort((a, b) => a - b);

  it("states in every language the same figures, each one of the product's", () => {
    const known = new Set<number>();
    const collect = (value: unknown): void => {
      if (typeof value === "number") known.add(Math.abs(value));
      else if (typeof value === "string") for (const match of value.matchAll(/\d+(?:\.\d+)?/g)) known.add(Number(match[0]));
      else if (value && typeof value === "object") Object.values(value).forEach(collect);
    };
    collect({ FACTS, MODE_LABELS });
    const english = figures(visible("en"));
    expect(english.filter((value) => !known.has(value))).toEqual([]);
    for (const language of LANGUAGES) expect(sorted(figures(visible(language))), language).toEqual(sorted(english));
  });

  it("names the editor's controls, menu items, settings and on/off in the editor's words of its language", () => {
    const english = guideWords("en");
    for (const language of LANGUAGES) {
      const page = visible(language);
      const words = guideWords(language);
      for (const label of [words.inputGain, words.threshold, words.saturation, words.dryWet, words.outputGain, ...words.targets, words.tooQuiet, words.autoZarnSetting, words.on, words.off]) {
        expect(page, `${language}: ${label}`).toContain(label);
      }
      for (const label of Object.values(MODE_LABELS)) expect(page, language).toContain(label);
      expect(page).not.toContain("1x (Off)");
      if (language === "en") continue;
      // No English label where the editor of this language says something else.
      const pairs = Object.entries(english).flatMap(([key, value]) => {
        const translated = words[key as keyof typeof words];
        if (Array.isArray(value)) return value.map((item, index) => [item.split(" (")[0]!, (translated as string[])[index]!.split(" (")[0]!]);
        return typeof value === "string" ? [[value, translated as string]] : [];
      });
      for (const [en, own] of pairs) {
        if (en === own || own.includes(en)) continue;
        expect(page, `${language} says "${en}" where its editor says "${own}"`).not.toMatch(new RegExp(`(^|[^\\p{L}])${en.replace(/[.*+?^${}()|[\]\\]/g, "\\$&")}($|[^\\p{L}])`, "u"));
      }
    }
  });
});
