// What a careful reader sees: long preset names stay inside the browser, lists show two tags
// and "+N", knob labels break between words in every language, hyphens have no gaps while
// numbers keep tabular figures, the keyboard's item stands out in every menu, and the product
// mark sits in front of the name.
import assert from "node:assert/strict";
import { after, before, describe, it } from "node:test";
import { contrastOf, pngPixels } from "./axe.mjs";
import { LoudNative } from "./loudNative.mjs";
import { launch, openEditor, screenshot, waitFor } from "./harness.mjs";

let browser;
before(async () => {
  browser = await launch();
});
after(async () => {
  await browser?.close();
});

// 64 characters without a space, the longest name the Save dialog takes.
const LONG_NAME = "ParallelDrumBusClipperForTheLoudestClubMasterWithSoftKneeAndGlue";

function nativeWithLongName(options = {}) {
  const native = new LoudNative(options);
  native.addUserPreset(LONG_NAME);
  return native;
}

async function withEditor({ native = nativeWithLongName(), locale = "en-US", viewport = { width: 960, height: 480 } } = {}, body) {
  // Playwright's own limit of 30 s for each step, for a loaded machine.
  const editor = await openEditor(browser, { native, locale, viewport });
  try {
    await editor.page.waitForSelector('[data-knob="threshold"]');
    await waitFor(() => native.log.some((entry) => entry.cmd === "subscribe_backend_errors"), { timeout: 30000 });
    await body(editor.page, native);
  } finally {
    await editor.close();
  }
}

const box = (locator) => locator.evaluate((element) => element.getBoundingClientRect().toJSON());

describe("editor looks", () => {
  it("cuts long preset names with an ellipsis and their tooltip, keeps the buttons in the pane, shows two tags and +N", async () => {
    await withEditor({}, async (page) => {
      assert.equal(LONG_NAME.length, 64);
      await page.locator(".header .preset-stepper__name").click();
      await page.locator('.preset-item[data-preset="user-1"]').click();
      await page.locator(".preset-details__head .button--primary").click();
      const name = page.locator(".preset-details__name");
      await waitFor(async () => (await name.textContent()) === LONG_NAME);
      // The name is cut, with its full text as the tooltip, in the details and in the list.
      for (const selector of [".preset-details__name", '.preset-item[data-preset="user-1"] .preset-item__name']) {
        const cut = await page.locator(selector).evaluate((element) => ({
          cut: element.scrollWidth > element.clientWidth,
          ellipsis: getComputedStyle(element).textOverflow,
          tooltip: element.dataset.tooltip,
        }));
        assert.deepEqual(cut, { cut: true, ellipsis: "ellipsis", tooltip: LONG_NAME }, selector);
      }
      // A short name is not cut and has no tooltip of its own.
      assert.equal(await page.locator('.preset-item[data-preset="drum-punch"] .preset-item__name').getAttribute("data-tooltip"), null);
      // Load and the actions button stay inside the details pane; neither pane scrolls sideways.
      const pane = await box(page.locator(".preset-details"));
      for (const button of [".preset-details__head .button--primary", ".actions-menu__button"]) {
        const inside = await box(page.locator(button));
        assert.ok(inside.left >= pane.left && inside.right <= pane.right, `${button} ${JSON.stringify(inside)} in ${JSON.stringify(pane)}`);
      }
      for (const scroller of [".preset-browser__list", ".preset-details"]) {
        assert.equal(await page.locator(scroller).evaluate((element) => element.scrollWidth <= element.clientWidth), true, scroller);
      }
      const list = await box(page.locator(".preset-browser__list"));
      const item = await box(page.locator('.preset-item[data-preset="user-1"]'));
      assert.ok(item.right <= list.right, "the list entry stays in the list");
      // The stepper shows the active long name cut inside its bar.
      assert.equal(await page.locator(".preset-browser .preset-stepper__label").evaluate((label) => label.scrollWidth > label.clientWidth), true);
      // Four tags: two chips and "+2", the rest named for screen readers.
      const tags = page.locator('.preset-item[data-preset="pre-comp-tamer"] .preset-item__tags');
      assert.deepEqual(await tags.locator(".tag").allTextContents(), ["Vocal", "Guitar", "+2"]);
      assert.equal(await tags.locator(".visually-hidden").textContent(), "Synth, Transparent");
      assert.deepEqual(await page.locator('.preset-item[data-preset="drum-punch"] .tag').allTextContents(), ["Drums", "Punchy"]);
      console.log(`screenshot: ${await screenshot(page, "looks-long-name-browser")}`);
      // The Delete dialog keeps the name inside.
      await page.locator(".actions-menu__button").click();
      await page.locator(".actions-menu__item--danger").click();
      const dialog = page.locator(".preset-dialog");
      assert.equal(await dialog.evaluate((element) => element.scrollWidth <= element.clientWidth), true);
    });
  });

  // The lines a label's text is set in: the text between line breaks.
  const labelLines = (page) =>
    page.locator(".knob__label-text").evaluateAll((labels) =>
      labels.map((label) => {
        const text = label.firstChild;
        const lines = [];
        let top = null;
        let left = Infinity;
        let right = -Infinity;
        for (let i = 0; i < text.length; i += 1) {
          const range = document.createRange();
          range.setStart(text, i);
          range.setEnd(text, i + 1);
          const rect = [...range.getClientRects()].find((r) => r.width > 0);
          if (!rect) {
            if (lines.length) lines[lines.length - 1] += text.data[i];
            continue;
          }
          if (top === null || rect.top > top + rect.height / 2) lines.push("");
          top = rect.top;
          left = Math.min(left, rect.left);
          right = Math.max(right, rect.right);
          lines[lines.length - 1] += text.data[i];
        }
        const column = label.parentElement.getBoundingClientRect();
        return { label: text.data, lines, size: parseFloat(getComputedStyle(label).fontSize), inside: left >= column.left - 0.5 && right <= column.right + 0.5 };
      }),
    );

  it("breaks the knob labels between words only, at 11 px or more, in every language", async () => {
    for (const [language, locale] of [["ja", "ja-JP"], ["en", "en-US"], ["de", "de-DE"], ["fr", "fr-FR"], ["es", "es-ES"], ["zh-Hans", "zh-CN"]]) {
      await withEditor({ native: new LoudNative({ language }), locale }, async (page) => {
        await waitFor(async () => (await page.getAttribute("html", "lang")) === language);
        await page.evaluate(() => document.fonts.ready);
        await page.waitForTimeout(300);
        for (const { label, lines, size, inside } of await labelLines(page)) {
          const seen = `${language} ${label}: ${lines.join(" | ")} at ${size} px`;
          assert.ok(size >= 11, seen);
          assert.ok(lines.length <= 2, seen);
          // Every line but the last ends where the label allows a break: a space or U+200B.
          for (const line of lines.slice(0, -1)) assert.match(line, /[\s\u200b]$/u, seen);
          assert.ok(inside, `${seen} leaves its box`);
        }
        if (language === "ja") console.log(`screenshot: ${await screenshot(page, "looks-ja-labels")}`);
      });
    }
  });

  it("sets German and French texts without hyphen gaps or cut words, numbers in tabular figures", async () => {
    // The advance of each hyphen in the element's text against the same font's own hyphen.
    const hyphenGaps = (locator) =>
      locator.evaluate((element) => {
        const text = element.firstChild;
        const probe = document.createElement("span");
        probe.textContent = "-";
        probe.style.cssText = "font-variant-numeric: normal; font-feature-settings: normal; white-space: pre;";
        element.append(probe);
        const plain = probe.getBoundingClientRect().width;
        probe.remove();
        const gaps = [];
        for (let i = text.data.indexOf("-"); i >= 0; i = text.data.indexOf("-", i + 1)) {
          const range = document.createRange();
          range.setStart(text, i);
          range.setEnd(text, i + 1);
          gaps.push(range.getBoundingClientRect().width - plain);
        }
        return gaps;
      });
    await withEditor({ native: new LoudNative({ language: "de" }), locale: "de-DE" }, async (page) => {
      await page.locator(".header__action").nth(1).click();
      await page.locator(".settings-panel .settings-row").last().locator(".button").click();
      const title = page.locator(".support-dialog .dialog__title");
      assert.equal(await title.textContent(), "Support-Datei erstellen");
      for (const gap of await hyphenGaps(title)) assert.ok(Math.abs(gap) < 0.5, `hyphen ${gap} px wider than the font's`);
      // The tick labels' digits keep one width.
      const digits = await page.locator('.tick-label:text-is("-12")').evaluate((label) => {
        const widths = {};
        const text = label.firstChild;
        for (let i = 0; i < text.length; i += 1) {
          const range = document.createRange();
          range.setStart(text, i);
          range.setEnd(text, i + 1);
          widths[text.data[i]] = range.getBoundingClientRect().width;
        }
        return widths;
      });
      assert.equal(digits["1"], digits["2"], JSON.stringify(digits));
    });
    await withEditor({ native: new LoudNative({ language: "fr", consent: null }), locale: "fr-FR" }, async (page) => {
      const title = page.locator(".consent .dialog__title");
      assert.equal(await title.textContent(), "Aidez-nous à améliorer la qualité.");
      for (const gap of await hyphenGaps(title)) assert.ok(Math.abs(gap) < 0.5, `hyphen ${gap} px wider than the font's`);
      // The preset browser's Auto Zarn switch holds its longest word ("Désactivé") whole,
      // beside the close button.
      await page.locator(".consent .button--primary").click();
      await page.locator(".header .preset-stepper__name").click();
      const segments = await page.locator(".preset-browser__right .segment").evaluateAll((all) => all.map((segment) => segment.scrollWidth <= segment.clientWidth));
      assert.deepEqual(segments, [true, true]);
      const header = await box(page.locator(".preset-browser__header"));
      const close = await box(page.locator(".preset-browser__right .icon-button"));
      const switchBox = await box(page.locator(".preset-browser__right .segmented"));
      assert.ok(switchBox.right <= close.left && close.right <= header.right, `${JSON.stringify(switchBox)} ${JSON.stringify(close)}`);
    });
  });

  it("highlights the keyboard's item in every menu at 3:1 or more against the menu", async () => {
    // The highlight as drawn: the item's edge (where a ring or a fill shows) against the menu
    // just outside the item.
    const highlight = async (page, item, menu) => {
      const itemBox = await box(item);
      const menuBox = await box(menu);
      const y = Math.round(itemBox.top + itemBox.height / 2);
      // From inside the menu's border to the item's first pixel column but one.
      const x = Math.floor(menuBox.left) + 2;
      const clip = { x, y, width: Math.round(itemBox.left) + 2 - x, height: 1 };
      const { pixels } = await pngPixels(page, await page.screenshot({ clip }));
      return contrastOf(page, pixels.at(-1), pixels[0]);
    };
    await withEditor({}, async (page) => {
      const check = async (name, item, menu) => {
        const ratio = await highlight(page, item, menu);
        assert.ok(ratio >= 3, `${name}: ${ratio.toFixed(2)}:1`);
      };
      await page.locator(".zarn__more").click();
      await check("Zarn menu", page.locator(".zarn__item").first(), page.locator(".zarn__menu"));
      // The pointer moves the highlight with it: one item is highlighted.
      await page.locator(".zarn__item").nth(2).hover();
      await check("Zarn menu under the pointer", page.locator(".zarn__item").nth(2), page.locator(".zarn__menu"));
      assert.equal(await page.evaluate(() => document.activeElement?.textContent?.startsWith(document.querySelectorAll(".zarn__item")[2].textContent)), true);
      await page.keyboard.press("Escape");

      await page.locator(".header .preset-stepper__name").click();
      await page.locator('.preset-item[data-preset="user-1"]').click();
      await page.locator(".actions-menu__button").click();
      await page.keyboard.press("ArrowDown");
      await check("preset actions", page.locator(".actions-menu__item").nth(1), page.locator(".actions-menu__list"));
      await page.keyboard.press("Escape");
      await page.locator(".preset-browser__right .icon-button").click();

      await page.locator(".header__action").nth(1).click();
      for (const index of [0, 1]) {
        await page.locator(".settings-panel .menu-select__button").nth(index).click();
        await page.keyboard.press("ArrowDown");
        await check(`settings list ${index}`, page.locator(".menu-select__option--active"), page.locator(".menu-select__list"));
        await page.keyboard.press("Escape");
      }
    });
  });

  it("puts the product mark in front of the name; both open About", async () => {
    await withEditor({}, async (page) => {
      const button = page.locator(".header__name-button");
      const mark = button.locator("img.header__mark");
      const order = await button.evaluate((element) => [...element.children].map((child) => child.className));
      assert.deepEqual(order, ["header__mark", "header__name"]);
      // A vector image, drawn sharp at every scale.
      assert.match(await mark.evaluate((image) => image.currentSrc), /\/assets\/kestrane_mark-[\w-]+\.svg$/);
      await waitFor(() => mark.evaluate((image) => image.complete && image.naturalWidth > 0));
      assert.deepEqual(await box(mark).then(({ width, height }) => [width, height]), [24, 24]);
      for (const part of [mark, button.locator(".header__name")]) {
        await part.click();
        await page.locator(".about").waitFor();
        await page.locator(".about .button").last().click();
        await page.locator(".about").waitFor({ state: "detached" });
      }
    });
  });
});
