// What the accessibility tests share: axe-core's audit of the page as it is (with the contrast
// of text over drawn pixels measured from a photograph), every state of the editor a user meets
// and the way into and out of it, and an editor with a loud signal to audit.
import assert from "node:assert/strict";
import { after, before, describe, it } from "node:test";
import { injectAxe, pngPixels } from "./axe.mjs";
import { LoudNative } from "./loudNative.mjs";
import { launch, openEditor, screenshot, waitFor } from "./harness.mjs";

const WCAG_TAGS = ["wcag2a", "wcag2aa", "wcag21a", "wcag21aa"];

// Violations that are not faults, by rule and the target's selector, each with why.
const EXCEPTIONS = [];

// Runs axe over the whole page as it is now; resolves with the violations left after the
// exceptions, as readable lines. Text whose contrast axe cannot work out (over a canvas, or
// glyphs that are not letters) is measured from the rendered pixels instead.
export async function audit(page) {
  await injectAxe(page);
  await page.evaluate(() => document.fonts.ready);
  const { violations, incomplete } = await page.evaluate(
    (tags) => window.axe.run(document, { runOnly: { type: "tag", values: tags }, resultTypes: ["violations", "incomplete"] }),
    WCAG_TAGS,
  );
  const lines = [];
  for (const violation of violations) {
    for (const node of violation.nodes) {
      const target = node.target.join(" ");
      if (EXCEPTIONS.some((exception) => exception.rule === violation.id && exception.target.test(target))) continue;
      lines.push(`${violation.id} (${violation.impact}) at ${target}: ${node.failureSummary?.replace(/\s+/g, " ")}`);
    }
  }
  for (const node of incomplete.find((result) => result.id === "color-contrast")?.nodes ?? []) {
    // Text under another element (an overlay, a modal's backdrop) is not what the state shows.
    if (node.any.some((check) => OBSCURED.includes(check.data?.messageKey))) continue;
    const measured = await measuredContrast(page, node.target[0]);
    if (measured && measured.ratio < measured.needed) {
      lines.push(`color-contrast (measured) at ${node.target.join(" ")}: ${measured.ratio.toFixed(2)}:1 of ${measured.needed}:1 (text ${measured.text} over ${measured.background})`);
    }
  }
  return lines;
}

// Why axe could not measure a text that lies under another element.
const OBSCURED = ["bgOverlap", "elmPartiallyObscured", "outsideViewport"];

// The contrast of an element's text against the pixels drawn under it: the text is made
// transparent, the boxes of its text are photographed (none when something else covers them),
// and the text colour is compared with the background pixels; the ratio reported is the one that
// 90 % of those pixels reach or exceed. Text of letters needs 4.5:1 (3:1 when large); glyphs
// that are not letters (arrows, chevrons) are symbols and need 3:1.
//
// The text is hidden by its selector, not by a mark on the element: the page may draw the
// element anew meanwhile (the waveform's legend goes and comes back when telemetry pauses, as
// it does while axe holds the page's thread), and the new element must be hidden too, or the
// photograph shows the text itself, which reads as a contrast near 1:1.
async function measuredContrast(page, selector) {
  const probe = await page.evaluate((sel) => {
    const element = document.querySelector(sel);
    if (!element) return null;
    const style = getComputedStyle(element);
    const color = style.color;
    const walker = document.createTreeWalker(element, NodeFilter.SHOW_TEXT);
    const rects = [];
    let letters = false;
    for (let node = walker.nextNode(); node; node = walker.nextNode()) {
      if (!/\S/.test(node.textContent)) continue;
      letters ||= /[\p{L}\p{N}]/u.test(node.textContent);
      const range = document.createRange();
      range.selectNodeContents(node);
      for (const r of range.getClientRects()) {
        const top = document.elementFromPoint(r.x + r.width / 2, r.y + r.height / 2);
        if (!top || !(element.contains(top) || top.contains(element))) return null;
        rects.push({ x: r.x, y: r.y, width: r.width, height: r.height });
      }
    }
    if (rects.length === 0) return null;
    const size = parseFloat(style.fontSize);
    const large = size >= 24 || (size >= 18.66 && Number(style.fontWeight) >= 700);
    const hide = document.createElement("style");
    hide.id = "contrast-probe";
    hide.textContent = `${sel}, ${sel} * { color: transparent !important; }`;
    document.head.append(hide);
    return { color, rects, needed: !letters ? 3 : large ? 3 : 4.5 };
  }, selector);
  if (!probe) return null;
  try {
    // The photograph must show the text hidden: on a loaded machine the page can take a while to
    // paint the style, and a photograph of the text itself reads as a contrast near 1:1.
    await page.evaluate(async (sel) => {
      const hidden = () => {
        const element = document.querySelector(sel);
        return !element || getComputedStyle(element).color === "rgba(0, 0, 0, 0)";
      };
      while (!hidden()) await new Promise((done) => setTimeout(done, 10));
      for (let i = 0; i < 2; i += 1) await new Promise((done) => requestAnimationFrame(() => done()));
    }, selector);
    const left = Math.floor(Math.min(...probe.rects.map((r) => r.x)));
    const top = Math.floor(Math.min(...probe.rects.map((r) => r.y)));
    const right = Math.ceil(Math.max(...probe.rects.map((r) => r.x + r.width)));
    const bottom = Math.ceil(Math.max(...probe.rects.map((r) => r.y + r.height)));
    const png = await page.screenshot({ clip: { x: left, y: top, width: Math.max(1, right - left), height: Math.max(1, bottom - top) } });
    const { pixels } = await pngPixels(page, png);
    return await page.evaluate(
      ({ pixels, color, needed }) => {
        const { Color, getContrast, flattenColors } = window.axe.commons.color;
        const [r, g, b, a = 1] = color.match(/[\d.]+/g).map(Number);
        const foreground = new Color(r, g, b, a);
        const ratios = pixels.map(([pr, pg, pb]) => {
          const background = new Color(pr, pg, pb, 1);
          return getContrast(background, flattenColors(foreground, background));
        });
        ratios.sort((x, y) => x - y);
        return { ratio: ratios[Math.floor(ratios.length * 0.1)], needed, text: color, background: new Color(...pixels[0], 1).toHexString() };
      },
      { pixels, color: probe.color, needed: probe.needed },
    );
  } finally {
    await page.evaluate(() => document.getElementById("contrast-probe")?.remove());
  }
}

const LONG_NAME = "Kick and snare bus with parallel clipping for the loudest club master";

// The states, in order; each opens from the main view and is closed again by `close`.
export const STATES = [
  { name: "main view 960x480", open: async () => {} },
  {
    name: "main view 1600x900",
    open: async (page) => {
      await page.setViewportSize({ width: 1600, height: 900 });
      await page.waitForTimeout(200);
    },
    close: async (page) => page.setViewportSize({ width: 960, height: 480 }),
  },
  { name: "settings panel", open: async (page) => openSettings(page), close: closeSettings },
  {
    name: "a help popover",
    open: async (page) => {
      await openSettings(page);
      await page.locator(".settings-panel .help-button").first().click();
      await page.waitForSelector(".help-popover");
    },
    close: async (page) => {
      await page.keyboard.press("Escape");
      await page.locator(".help-popover").waitFor({ state: "detached" });
      await closeSettings(page);
    },
  },
  { name: "the Oversampling list", open: async (page) => openList(page, 0), close: closeList },
  { name: "the Language list", open: async (page) => openList(page, 1), close: closeList },
  {
    name: "the support file dialog",
    open: async (page) => {
      await openSettings(page);
      await page.locator(".settings-panel .settings-row").last().locator(".button").click();
      await page.waitForSelector(".support-dialog");
    },
    close: async (page) => {
      await page.locator(".support-dialog .button").first().click();
      await closeSettings(page);
    },
  },
  { name: "About", open: openAbout, close: closeAbout },
  {
    name: "About's licenses",
    open: async (page) => {
      await openAbout(page);
      await page.locator(".about .link-button").click();
      await page.waitForFunction(() => /\S/.test(document.querySelector(".about__licenses")?.value ?? "") && !document.querySelector(".about__licenses").value.startsWith("Loading"));
    },
    close: async (page) => {
      await page.locator(".about .button").click();
      await closeAbout(page);
    },
  },
  { name: "the preset browser", open: openBrowser, close: closeBrowser },
  { name: "the Save dialog", open: async (page) => openPresetDialog(page, "save"), close: closePresetDialog },
  { name: "the Rename dialog", open: async (page) => openPresetDialog(page, "rename"), close: closePresetDialog },
  { name: "the Delete dialog", open: async (page) => openPresetDialog(page, "delete"), close: closePresetDialog },
  {
    name: "the preset actions menu",
    open: async (page) => {
      await openUserPreset(page);
      await page.locator(".actions-menu__button").click();
      await page.waitForSelector(".actions-menu__list");
    },
    close: async (page) => {
      await page.locator(".actions-menu__button").click();
      await closeBrowser(page);
    },
  },
  {
    name: "the Zarn target menu",
    open: async (page) => {
      await page.locator(".zarn__more").click();
      await page.waitForSelector(".zarn__menu");
    },
    close: async (page) => {
      await page.locator(".zarn__more").click();
      await page.locator(".zarn__menu").waitFor({ state: "detached" });
    },
  },
];

async function openSettings(page) {
  await page.locator(".header__action").nth(1).click();
  await page.waitForSelector(".settings-panel");
}
async function closeSettings(page) {
  await page.locator(".settings-panel__head .icon-button").click();
  await page.locator(".settings-panel").waitFor({ state: "detached" });
}
async function openList(page, index) {
  await openSettings(page);
  await page.locator(".settings-panel .menu-select__button").nth(index).click();
  await page.waitForSelector(".menu-select__list");
}
async function closeList(page) {
  await page.keyboard.press("Escape");
  await page.locator(".menu-select__list").waitFor({ state: "detached" });
  await closeSettings(page);
}
async function openAbout(page) {
  await page.locator(".header__name-button").click();
  await page.waitForSelector(".about");
}
async function closeAbout(page) {
  await page.locator(".about .button").last().click();
  await page.locator(".about").waitFor({ state: "detached" });
}
async function openBrowser(page) {
  await page.locator(".header .preset-stepper__name").click();
  await page.waitForSelector(".preset-browser");
}
async function closeBrowser(page) {
  await page.locator(".preset-browser__right .icon-button").click();
  await page.locator(".preset-browser").waitFor({ state: "detached" });
}
async function openUserPreset(page) {
  await openBrowser(page);
  await page.locator('.preset-item[data-preset="user-1"]').click();
  await page.waitForSelector(".actions-menu__button");
}
async function openPresetDialog(page, kind) {
  if (kind === "save") {
    await openBrowser(page);
    await page.locator(".preset-browser__save").click();
  } else {
    await openUserPreset(page);
    await page.locator(".actions-menu__button").click();
    await page.locator(".actions-menu__item").nth(kind === "rename" ? 1 : 2).click();
  }
  await page.waitForSelector(".preset-dialog");
}
async function closePresetDialog(page) {
  await page.locator(".preset-dialog .button").first().click();
  await page.locator(".preset-dialog").waitFor({ state: "detached" });
  await closeBrowser(page);
}

export function loudNative(language, options = {}) {
  const native = new LoudNative({ language, ...options });
  native.addUserPreset(LONG_NAME);
  return native;
}

// The editor with `native` in `locale`, once the page is up and shows a loud signal; `body` gets
// its page. Waits are bounded by Playwright's own limit (30 s), for a loaded machine.
export async function withEditor(browser, native, locale, body) {
  const editor = await openEditor(browser, { native, locale, viewport: { width: 960, height: 480 } });
  try {
    await editor.page.waitForSelector('[data-knob="threshold"]');
    await waitFor(() => native.log.some((entry) => entry.cmd === "subscribe_backend_errors"), { timeout: 30000 });
    // The meters and the waveform show a loud signal.
    await waitFor(() => native.telemetrySeq > 3, { timeout: 30000 });
    await body(editor.page);
  } finally {
    await editor.close();
  }
}

// Audits the editor in `language` in every state, then the first-run consent prompt over it;
// resolves with the violations found, as readable lines naming their state.
export async function auditEveryState(browser, language, locale) {
  const found = [];
  await withEditor(browser, loudNative(language), locale, async (page) => {
    for (const state of STATES) {
      await state.open(page);
      for (const line of await audit(page)) found.push(`${state.name}: ${line}`);
      await screenshot(page, `accessibility-${language}-${state.name.replace(/\W+/g, "-")}`);
      await state.close?.(page);
    }
  });
  await withEditor(browser, loudNative(language, { consent: null }), locale, async (page) => {
    await page.waitForSelector(".consent");
    for (const line of await audit(page)) found.push(`the consent prompt: ${line}`);
    console.log(`screenshot: ${await screenshot(page, `consent-${language}`)}`);
  });
  return found;
}

// The audit of every state in `language` as a test file's test, on a chromium of the file's own
// (launched before its first test, closed after its last); returns that chromium's getter for
// the file's other tests.
export function auditEveryStateTest(language, locale) {
  let browser;
  before(async () => {
    browser = await launch();
  });
  after(async () => {
    await browser?.close();
  });
  describe("accessibility (axe-core, WCAG 2.1 A and AA)", () => {
    it(`has no violations in any state (${language})`, async () => {
      assert.deepEqual(await auditEveryState(browser, language, locale), []);
    });
  });
  return () => browser;
}
