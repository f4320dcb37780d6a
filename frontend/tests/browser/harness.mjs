// Opens the built editor archive in headless chromium with the framework's injected bridge
// scripts and a fake native side, or a running plug-in's browser bridge (bridgeNative.mjs).
import { mkdirSync, readFileSync } from "node:fs";
import path from "node:path";
import { chromium } from "playwright-core";
import { readArchive, serveArchive } from "./archive.mjs";
import { bridgeNativeScript } from "./bridgeNative.mjs";
import { FakeNative } from "./fakeNative.mjs";

export const ARCHIVE = process.env.KESTRANE_WEB_UI_ARCHIVE;
export const BRIDGE_SCRIPTS = process.env.KESTRANE_ZEV_SCRIPTS;
export const OUTPUT = process.env.KESTRANE_TEST_OUTPUT ?? path.resolve("test-output");
const CHROMIUM = process.env.KESTRANE_CHROMIUM ?? "/usr/lib/chromium/chromium";

if (!ARCHIVE || !BRIDGE_SCRIPTS) {
  throw new Error("KESTRANE_WEB_UI_ARCHIVE and KESTRANE_ZEV_SCRIPTS name the built archive and the bridge scripts");
}

export const files = readArchive(ARCHIVE);
const bridgeScripts = readFileSync(BRIDGE_SCRIPTS, "utf8");

export async function launch({ headless = true } = {}) {
  return chromium.launch({ executablePath: CHROMIUM, headless, args: ["--no-sandbox", "--disable-gpu"] });
}

async function newPage(browser, { viewport, locale }, overrides) {
  const server = await serveArchive(files, overrides);
  const context = await browser.newContext({ viewport: viewport === undefined ? { width: 960, height: 480 } : viewport, locale });
  const page = await context.newPage();
  const consoleErrors = [];
  page.on("pageerror", (error) => consoleErrors.push(String(error)));
  const close = async () => {
    await context.close();
    await server.close();
  };
  return { page, server, consoleErrors, close };
}

// Opens the editor: `bridge` false leaves the page without any native bridge; `overrides`
// replaces archive files (null: 404); `clock` gives the page Playwright's clock, which runs on
// as usual until a test moves it forward (page.clock.fastForward).
export async function openEditor(browser, { native = new FakeNative(), bridge = true, overrides, viewport, locale = "en-US", clock = false } = {}) {
  const { page, server, consoleErrors, close } = await newPage(browser, { viewport, locale }, overrides);
  native.attach(page);
  if (bridge) {
    await page.exposeBinding("__kestraneTestIpc", (_source, text) => {
      void native.receive(text);
    });
    // What the web view's wrapper injects first: the read-only "ipc" handler.
    await page.addInitScript(`Object.defineProperty(window, "ipc", { value: Object.freeze({ postMessage: function (text) { window.__kestraneTestIpc(String(text)); } }) });`);
    await page.addInitScript(bridgeScripts);
  }
  if (clock) await page.clock.install();
  await page.goto(server.url);
  return { page, native, consoleErrors, close };
}

// Opens the editor against a running plug-in: `url` is the bridge's URL from its connection file;
// `locate`, when given, answers the bridge's current URL before each connection attempt (an
// editor that opens again listens anew); `prepare` runs on the page before it loads.
export async function openBridgedEditor(browser, { url, locate, viewport, locale = "en-US", prepare }) {
  const editor = await newPage(browser, { viewport, locale });
  if (locate) await editor.page.exposeFunction("__kestraneBridgeLocate", locate);
  if (prepare) await prepare(editor.page);
  await editor.page.addInitScript(bridgeNativeScript(url, bridgeScripts));
  await editor.page.goto(editor.server.url);
  return editor;
}

// Resolves once the page has drawn two more frames: what it was asked to draw is on screen.
export async function framesDrawn(page) {
  await page.evaluate(() => new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve))));
}

export async function screenshot(page, name) {
  mkdirSync(OUTPUT, { recursive: true });
  const file = path.join(OUTPUT, `${name}.png`);
  await page.screenshot({ path: file });
  return file;
}

// Fraction of a canvas's pixels that are not the plot background or transparent.
export async function inkFraction(page, selector) {
  return page.evaluate((sel) => {
    const canvas = document.querySelector(sel);
    const data = canvas.getContext("2d").getImageData(0, 0, canvas.width, canvas.height).data;
    let ink = 0;
    for (let i = 0; i < data.length; i += 4) {
      const background = data[i] === 0x1b && data[i + 1] === 0x1c && data[i + 2] === 0x1f;
      if (data[i + 3] > 0 && !background) ink += 1;
    }
    return ink / (data.length / 4);
  }, selector);
}

// A digest of what a canvas shows, to tell whether its drawing changed.
export async function canvasDigest(page, selector) {
  return page.evaluate((sel) => {
    const canvas = document.querySelector(sel);
    const data = canvas.getContext("2d").getImageData(0, 0, canvas.width, canvas.height).data;
    let hash = 0;
    for (let i = 0; i < data.length; i += 1) hash = (Math.imul(hash, 31) + data[i]) | 0;
    return hash;
  }, selector);
}

export async function waitFor(check, { timeout = 5000, interval = 20 } = {}) {
  const end = Date.now() + timeout;
  for (;;) {
    const value = await check();
    if (value) return value;
    if (Date.now() > end) throw new Error(`timed out waiting for ${check}`);
    await new Promise((resolve) => setTimeout(resolve, interval));
  }
}
