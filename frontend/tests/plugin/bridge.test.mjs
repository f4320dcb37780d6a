// The editor page in headless chromium against the real plug-in: the built bundle's editor is
// open in the test host under a private Xvfb with the browser bridge on, and the page talks to
// it through the bridge (tests/browser/bridgeNative.mjs). Parameters load and an edit reaches
// the host; user presets are saved, renamed and deleted in the device's preset file; settings
// are changed, read back after the page is opened again, and stored in the settings file.
import assert from "node:assert/strict";
import { after, before, describe, it } from "node:test";
import { launch, openBridgedEditor, screenshot, waitFor } from "../browser/harness.mjs";
import { readJson, startEditor, unavailable } from "./realPlugin.mjs";

// The host keeps the editor open this long; every test below runs inside it, and the last one
// waits for the host to close the editor and print the parameters it reads.
const EDITOR_SECONDS = 25;

const skip = unavailable();
let plugin;
let browser;
before(async () => {
  if (skip) return;
  [plugin, browser] = await Promise.all([startEditor({ seconds: EDITOR_SECONDS }), launch()]);
});
after(async () => {
  await browser?.close();
  await plugin?.stop();
});

async function withEditor(options, body) {
  const editor = await openBridgedEditor(browser, { url: plugin.connection.url, ...options });
  try {
    await ready(editor.page);
    await body(editor);
    assert.deepEqual(editor.consoleErrors, []);
  } finally {
    await editor.close();
  }
}

// The editor has started once it has asked for the backend errors, its last start-up step.
async function ready(page) {
  await page.waitForSelector('[data-knob="threshold"]', { timeout: 10000 });
  await waitFor(() => page.evaluate(() => window.__kestraneBridge.open));
}

// A device command sent through the page's own bridge, as the editor sends it.
function device(page, command) {
  return page.evaluate((c) => window.invoke("execute_device_command", { request: { command: c } }), command);
}

describe("editor through the browser bridge against the plug-in", { skip }, () => {
  it("loads the plug-in's parameters and sends a typed value to it", async () => {
    await withEditor({}, async ({ page }) => {
      assert.equal(await page.textContent(".header__name"), "Kestrane");
      for (const label of ["Input Gain: 0.0 dB", "Output Gain: 0.0 dB", "Saturation: 0.0 dB", "Threshold: -3.0 dB"]) {
        assert.equal(await page.locator(`[aria-label="${label}"]`).count(), 1, label);
      }
      await page.click('[aria-label="Output Gain: 0.0 dB"]');
      const field = page.locator("input.value-text__field");
      await field.fill("-6.5");
      await field.press("Enter");
      await page.waitForSelector('[aria-label="Output Gain: -6.5 dB"]');
      const value = await device(page, { type: "core.param.value.get", param_id: 2 });
      assert.ok(Math.abs(value.result.value - 29.5 / 48) < 1e-6, JSON.stringify(value));
      console.log(`screenshot: ${await screenshot(page, "bridge-editor")}`);
    });
  });

  it("saves, renames and deletes a user preset in the device's preset file", async () => {
    const names = () => (readJson(plugin.presetsFile)?.presets ?? []).map((preset) => preset.name);
    await withEditor({}, async ({ page }) => {
      await page.click(".preset-stepper__name");
      await page.waitForSelector(".preset-browser");
      await page.click(".preset-browser__save");
      await page.locator(".preset-dialog input").fill("Bridge Kick");
      await page.locator(".preset-dialog input").press("Enter");
      await waitFor(() => names().includes("Bridge Kick"));
      const saved = readJson(plugin.presetsFile).presets.find((preset) => preset.name === "Bridge Kick");
      assert.ok(Math.abs(saved.values.output_gain - 29.5 / 48) < 1e-6, JSON.stringify(saved.values));

      await page.click('[aria-label="Preset actions"]');
      await page.click('.actions-menu__item:has-text("Rename")');
      await page.locator(".preset-dialog input").fill("Bridge Snare");
      await page.click(".preset-dialog .button--primary");
      await waitFor(() => names().includes("Bridge Snare") && !names().includes("Bridge Kick"));
      await waitFor(async () => (await page.textContent(".preset-browser .preset-stepper__label")) === "Bridge Snare");

      await page.click('[aria-label="Preset actions"]');
      await page.click('.actions-menu__item:has-text("Delete")');
      await page.click(".preset-dialog .button--danger");
      await waitFor(() => names().length === 0);
    });
  });

  it("changes settings, reads them back after the page is reloaded and stores them", async () => {
    await withEditor({}, async ({ page }) => {
      await page.click('[aria-label="Settings"]');
      await page.waitForSelector(".settings-panel");
      await page.click('.settings-panel [role="radiogroup"][aria-label="Frame rate"] >> text=60 fps');
      await page.click('.settings-panel [role="radiogroup"][aria-label="Hover help"] >> text=Off');
      await page.selectOption(".settings-panel select >> nth=1", "ja");
      await waitFor(async () => (await page.textContent(".settings-panel .dialog__title")) === "設定");
      await waitFor(() => {
        const stored = readJson(plugin.settingsFile);
        return stored?.language === "ja" && stored.frame_rate === 60 && stored.hover_help === "hidden";
      });
      // The developer switch survives the settings the page wrote.
      assert.equal(readJson(plugin.settingsFile).enable_gui_bridge, true);

      // Reopened: the old page's connection ends while the new one connects.
      await page.reload();
      await ready(page);
      await waitFor(async () => (await page.getAttribute("html", "lang")) === "ja");
      await page.click(".header__action >> nth=1");
      await page.waitForSelector(".settings-panel");
      await waitFor(async () => (await page.locator('[aria-label="フレームレート"] [aria-checked="true"]').textContent()) === "60 fps");
      assert.equal(await page.inputValue(".settings-panel select >> nth=1"), "ja");
    });
  });

  it("serves a second page once the first has gone", async () => {
    const first = await openBridgedEditor(browser, { url: plugin.connection.url });
    const second = await openBridgedEditor(browser, { url: plugin.connection.url });
    try {
      await ready(first.page);
      // The bridge serves one browser: the second is turned away and keeps trying.
      await waitFor(() => second.page.evaluate(() => window.__kestraneBridge.closes.some((close) => close.code === 4001)));
      await first.close();
      await ready(second.page);
      assert.equal(await second.page.textContent(".header__name"), "Kestrane");
      assert.deepEqual(second.consoleErrors, []);
    } finally {
      await first.close();
      await second.close();
    }
  });

  it("the host reads the edited value back after the editor closed", async () => {
    const { code, out, err } = await plugin.finished();
    assert.equal(code, 0, out + err);
    assert.match(out, /param 2 Output Gain = 0\.614583\d* \(-6\.5 dB\)/, out);
    assert.match(out, /param 1 Input Gain = 0\.25 \(0\.0 dB\)/, out);
  });
});
