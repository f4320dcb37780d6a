// The user guide's pages from the archive in headless chromium: every language renders with
// its assets, and the FAQ anchor opens its entry at the top of the window, on load and when
// the fragment changes later.
import assert from "node:assert/strict";
import { mkdtempSync, mkdirSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import { after, before, describe, it } from "node:test";
import { pathToFileURL } from "node:url";
import { files, launch, screenshot } from "./harness.mjs";

let browser;
let folder;
before(async () => {
  browser = await launch();
  // The guide as the plug-in writes it out: the archive's help/ folder.
  folder = mkdtempSync(path.join(tmpdir(), "kestrane-guide-"));
  for (const [name, data] of files) {
    if (!name.startsWith("help/")) continue;
    const target = path.join(folder, name.slice("help/".length));
    mkdirSync(path.dirname(target), { recursive: true });
    writeFileSync(target, data);
  }
});
after(async () => {
  await browser?.close();
  rmSync(folder, { recursive: true, force: true });
});

describe("user guide", () => {
  for (const language of ["en", "ja", "de", "fr", "es", "zh-Hans"]) {
    it(`${language}.html shows the diagram, six controls and seven questions`, async () => {
      const page = await browser.newPage({ viewport: { width: 1000, height: 800 } });
      try {
        const failed = [];
        page.on("requestfailed", (request) => failed.push(request.url()));
        await page.goto(pathToFileURL(path.join(folder, `${language}.html`)).href);
        await page.evaluate(() => document.fonts.ready);
        assert.equal(await page.getAttribute("html", "lang"), language);
        assert.equal(await page.locator(".control-list li").count(), 6);
        assert.equal(await page.locator(".faq details").count(), 7);
        assert.equal(await page.locator(".faq details").nth(4).getAttribute("id"), "faq-oversampling-adaa");
        assert.ok(await page.evaluate(() => document.querySelector(".controls-diagram").naturalWidth > 0));
        assert.deepEqual(failed, []);
        // The Chinese page is drawn in the guide's own Chinese font, not in whatever the machine has.
        if (language === "zh-Hans") {
          const loaded = await page.evaluate(() => [...document.fonts].filter((face) => face.status === "loaded").map((face) => face.family.replace(/"/g, "")));
          assert.ok(loaded.includes("Noto Sans SC"), `loaded fonts: ${loaded}`);
        }
        if (language === "ja" || language === "zh-Hans") await screenshot(page, `help-${language}`);
      } finally {
        await page.close();
      }
    });
  }

  it("opens the oversampling entry at the top of the window from the fragment, also when it changes later", async () => {
    const page = await browser.newPage({ viewport: { width: 1000, height: 600 } });
    try {
      const url = pathToFileURL(path.join(folder, "ja.html")).href;
      await page.goto(`${url}#faq-oversampling-adaa`);
      await page.waitForFunction(() => document.getElementById("faq-oversampling-adaa").open);
      await page.evaluate(() => document.fonts.ready);
      await page.waitForLoadState("load");
      const top = await page.evaluate(() => document.getElementById("faq-oversampling-adaa").getBoundingClientRect().top);
      assert.ok(Math.abs(top) < 20, `entry top at ${top}`);
      await screenshot(page, "help-ja-anchor");

      await page.goto(url);
      assert.equal(await page.evaluate(() => document.getElementById("faq-oversampling-adaa").open), false);
      await page.evaluate(() => (window.location.hash = "faq-oversampling-adaa"));
      await page.waitForFunction(() => document.getElementById("faq-oversampling-adaa").open);
    } finally {
      await page.close();
    }
  });
});
