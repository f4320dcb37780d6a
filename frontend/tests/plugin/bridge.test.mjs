// The editor page in headless chromium against the real plug-in: the built bundle's editor is
// open in the test host under a private Xvfb with the browser bridge on, and the page talks to
// it through the bridge (tests/browser/bridgeNative.mjs).
//
// Two hosts run side by side: a short one without audio, whose parameters the host prints when
// it has closed the editor (a typed value must be there), and one playing a loud sine for
// everything else: meters, plot marker and waveform follow the signal at the minimum size and
// enlarged, in English and Japanese; Zarn Adjust is applied and undone; user presets are saved,
// renamed and deleted in the device's preset file; settings are changed, read back after the
// page is reloaded, and stored in the settings file; a second page is turned away and let in,
// and a page whose connection ended says why and connects again. A third host closes its editor
// and opens it again, and the page follows it.
import assert from "node:assert/strict";
import { after, before, describe, it } from "node:test";
import { mkdtempSync, rmSync, writeFileSync } from "node:fs";
import os from "node:os";
import path from "node:path";
import { currentUrl } from "../browser/bridgeNative.mjs";
import { canvasDigest, inkFraction, launch, openBridgedEditor, screenshot, waitFor as waitBriefly } from "../browser/harness.mjs";
import { readJson, startEditor, startXvfb, unavailable } from "./realPlugin.mjs";

// The short host closes its editor after this long; the other one is stopped when the tests end.
const READBACK_SECONDS = 20;
const LONGEST_SECONDS = 240;
// A sine with its peaks at -6 dBFS on both channels.
const SIGNAL = "sine:1000:-6";

// Two hosts, a web-view helper each and chromium share the machine: conditions get more time.
const waitFor = (check, options) => waitBriefly(check, { timeout: 15000, ...options });

const skip = unavailable();
let xvfb;
let readback;
let plugin;
let browser;
before(async () => {
  if (skip) return;
  xvfb = await startXvfb();
  const started = await Promise.allSettled([
    startEditor({ seconds: READBACK_SECONDS, xvfb }),
    startEditor({ seconds: LONGEST_SECONDS, args: ["--signal", SIGNAL], xvfb }),
    launch(),
  ]);
  [readback, plugin, browser] = started.map((outcome) => outcome.value);
  const failed = started.find((outcome) => outcome.status === "rejected");
  if (failed) throw failed.reason;
});
after(async () => {
  // Everything started is stopped, whatever fails on the way: a process left running keeps the
  // test runner from ending.
  const stopped = await Promise.allSettled([browser?.close(), readback?.stop(), plugin?.stop()]);
  await xvfb?.stop();
  const failed = stopped.find((outcome) => outcome.status === "rejected");
  if (failed) throw failed.reason;
});

async function withEditor(options, body, target = plugin) {
  const editor = await openBridgedEditor(browser, { url: target.connection.url, ...options });
  try {
    await ready(editor.page);
    await body(editor);
    assert.deepEqual(editor.consoleErrors, []);
  } finally {
    await editor.close();
  }
}

async function ready(page) {
  await page.waitForSelector('[data-knob="threshold"]');
  await waitFor(() => page.evaluate(() => window.__kestraneBridge.open));
}

// What the page says while it is not connected (src/i18n/tables/connection.ts).
const OTHER_BROWSER_JA = "別のブラウザーがこのプラグインのエディターに接続しています。そのブラウザーが切断すると、このページが接続します。";
const EDITOR_CLOSED = "The plug-in's editor was closed. This page connects again when it is opened.";
// In the language of the plug-in's settings, which an earlier test sets to Japanese.
const TOO_LARGE = {
  en: "The page sent a message larger than the plug-in accepts, and the connection ended. Connecting again…",
  ja: "ページがプラグインの受け付けるサイズを超えるメッセージを送ったため、接続が切れました。再接続しています…",
};

// Collects every text of the page's connection notice into `seen`, also across the page's reloads.
async function watchConnectionNotice(page, seen) {
  await page.exposeFunction("__kestraneTestNotice", (text) => {
    if (seen.at(-1) !== text) seen.push(text);
  });
  await page.addInitScript(() => {
    new MutationObserver(() => {
      const notice = document.querySelector(".notice--connection .notice__message");
      if (notice) window.__kestraneTestNotice(notice.textContent);
    }).observe(document, { subtree: true, childList: true, characterData: true });
  });
}

// Waits until the page's connection notice has said `text`; a timeout names what it said instead.
async function waitForNotice(seen, text) {
  try {
    await waitFor(() => seen.includes(text));
  } catch (error) {
    throw new Error(`${error.message}: the page's notices were ${JSON.stringify(seen)}`);
  }
}

// Whether the page is connected, shows the editor and says nothing about its connection (false
// while it loads anew).
async function connectedAgain(page) {
  try {
    return await page.evaluate(
      () =>
        window.__kestraneBridge?.open === true &&
        document.querySelector('[data-knob="threshold"]') !== null &&
        document.querySelector(".notice--connection") === null,
    );
  } catch {
    return false;
  }
}

// A device command sent through the page's own bridge, as the editor sends it.
function device(page, command) {
  return page.evaluate((c) => window.invoke("execute_device_command", { request: { command: c } }), command);
}

async function pluginValue(page, paramId) {
  return (await device(page, { type: "core.param.value.get", param_id: paramId })).result.value;
}

// Types a value into a knob's value text, as a user does (`key` names the knob).
async function typeValue(page, key, text) {
  await page.click(`:has(> [data-knob="${key}"]) .value-text`);
  const field = page.locator("input.value-text__field");
  await field.fill(text);
  await field.press("Enter");
}

// What the analysis views show: GR bar heights, output bar extents, the plot (its canvas and the
// input-peak marker, a dot of its own above it) and the waveform's canvas.
async function views(page) {
  const meters = await page.evaluate(() => {
    const marker = document.querySelector(".function-plot__marker");
    return {
      gr: Math.max(0, ...[...document.querySelectorAll(".gr-meter__soft, .gr-meter__hard")].map((bar) => bar.getBoundingClientRect().height)),
      output: [...document.querySelectorAll(".level-meter__fill--peak")].map((bar) => bar.style.clipPath).join(),
      marker: marker && marker.style.display !== "none" ? marker.style.transform : "",
    };
  });
  const { marker, ...rest } = meters;
  return { ...rest, plot: `${await canvasDigest(page, ".function-plot canvas")} ${marker}`, waveform: await canvasDigest(page, ".waveform canvas") };
}

// Whether the newest columns of the waveform (its right edge) show hard clipping in red.
function newestClipped(page) {
  return page.evaluate(() => {
    const canvas = document.querySelector(".waveform canvas");
    const data = canvas.getContext("2d").getImageData(canvas.width - 4, 0, 4, canvas.height).data;
    for (let i = 0; i < data.length; i += 4) {
      if (data[i] > 200 && data[i + 1] < 140 && data[i + 2] < 130) return true;
    }
    return false;
  });
}

// Waits until the waveform shows the clip trace, both output meters the sine's level and the GR
// meter the quiet sine's small reduction: the meters of a new page start from what the device
// measured last, which can still be an earlier test's loud part.
async function signalShown(page) {
  await waitFor(async () => (await inkFraction(page, ".waveform canvas")) > 0.05);
  await waitFor(async () => {
    const now = await views(page);
    const extents = now.output.match(/[\d.]+(?=% )/g) ?? [];
    return extents.length === 2 && extents.every((right) => Number(right) < 30) && now.gr < 5;
  });
}

// Waits until the views differ from `before` in every part: meters, plot marker and waveform moved.
async function viewsMoved(page, before) {
  let now;
  try {
    await waitFor(async () => {
      now = await views(page);
      return now.gr > before.gr + 5 && now.output !== before.output && now.plot !== before.plot && now.waveform !== before.waveform;
    });
  } catch (error) {
    throw new Error(`${error.message}: before ${JSON.stringify(before)}, now ${JSON.stringify(now)}`);
  }
}

describe("editor through the browser bridge against the plug-in", { skip }, () => {
  it("loads the plug-in's parameters and sends a typed value to it", async () => {
    await withEditor(
      {},
      async ({ page }) => {
        assert.equal(await page.textContent(".header__name"), "Kestrane");
        for (const label of ["Input Gain: 0.0 dB", "Output Gain: 0.0 dB", "Saturation: 0.0 dB", "Threshold: -3.0 dB"]) {
          assert.equal(await page.locator(`[aria-label="${label}"]`).count(), 1, label);
        }
        await typeValue(page, "outputGain", "-6.5");
        await page.waitForSelector('[aria-label="Output Gain: -6.5 dB"]');
        // The page shows the typed value at once; the plug-in takes it with its next block.
        await waitFor(async () => Math.abs((await pluginValue(page, 2)) - 29.5 / 48) < 1e-6);
      },
      readback,
    );
  });

  for (const [language, locale] of [["en", "en-US"], ["ja", "ja-JP"]]) {
    it(`meters, plot marker and waveform follow the signal at the minimum size and enlarged (${language})`, async () => {
      await withEditor({ locale, viewport: { width: 920, height: 400 } }, async ({ page }) => {
        assert.equal(await page.getAttribute("html", "lang"), language);
        await signalShown(page);
        const quiet = await views(page);
        // 12 dB more input: the sine's peaks now lie 6 dB above full scale and are clipped.
        await typeValue(page, "inputGain", "12");
        await viewsMoved(page, quiet);
        const overflow = await page.evaluate(() => document.documentElement.scrollWidth > 920 || document.documentElement.scrollHeight > 400);
        assert.equal(overflow, false);
        console.log(`screenshot: ${await screenshot(page, `bridge-${language}-minimum`)}`);

        await page.setViewportSize({ width: 1400, height: 760 });
        await waitFor(async () => (await page.evaluate(() => document.querySelector(".waveform canvas").getBoundingClientRect().width)) > 700);
        await typeValue(page, "inputGain", "0");
        await waitFor(async () => !(await newestClipped(page)));
        await typeValue(page, "inputGain", "12");
        await waitFor(() => newestClipped(page));
        console.log(`screenshot: ${await screenshot(page, `bridge-${language}-large`)}`);
        await typeValue(page, "inputGain", "0");
        await waitFor(async () => (await pluginValue(page, 1)) === 0.25);
      });
    });
  }

  it("applies Zarn Adjust to the plug-in and follows it being undone", async () => {
    await withEditor({}, async ({ page }) => {
      // Once the peak history holds the signal, aim at 6 dB of reduction.
      await signalShown(page);
      const quiet = await views(page);
      await page.click('[aria-label="Zarn Adjust preset"]');
      await page.click('.zarn__item:has-text("Aggressive")');
      // Saturation 0 dB and Threshold -3 dB keep their places; Input Gain = 6 - 0 - (-6) = +12 dB.
      await waitFor(async () => Math.abs((await pluginValue(page, 1)) - 24 / 48) < 0.01);
      await page.waitForSelector('[aria-label^="Input Gain: 12.0"], [aria-label^="Input Gain: 11.9"]');
      assert.equal(await pluginValue(page, 4), 0);
      assert.equal(await pluginValue(page, 5), 0.875);
      await viewsMoved(page, quiet);
      console.log(`screenshot: ${await screenshot(page, "bridge-zarn")}`);

      // Undone on the plug-in's side, as a host's undo does: the page follows.
      for (const [type, extra] of [["core.param_edit.begin", {}], ["core.param_edit.value", { value: 0.25 }], ["core.param_edit.end", {}]]) {
        await device(page, { type, param_id: 1, ...extra });
      }
      await page.waitForSelector('[aria-label="Input Gain: 0.0 dB"]');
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
      assert.deepEqual([saved.values.input_gain, saved.values.threshold], [0.25, 0.875]);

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
      await page.click('.settings-panel button[aria-label^="Language: "]');
      await page.click('[role="listbox"][aria-label="Language"] [role="option"][lang="ja"]');
      await waitFor(async () => (await page.textContent(".settings-panel .dialog__title")) === "設定");
      let stored;
      try {
        await waitFor(() => {
          stored = readJson(plugin.settingsFile);
          return stored?.language === "ja" && stored.frame_rate === 60 && stored.hover_help === "hidden";
        });
      } catch (error) {
        throw new Error(`${error.message}: the settings file holds ${JSON.stringify(stored)}`);
      }
      // The developer switch survives the settings the page wrote.
      assert.equal(readJson(plugin.settingsFile).enable_gui_bridge, true);

      // Reopened: the old page's connection ends while the new one connects.
      await page.reload();
      await ready(page);
      await waitFor(async () => (await page.getAttribute("html", "lang")) === "ja");
      await page.click(".header__action >> nth=1");
      await page.waitForSelector(".settings-panel");
      await waitFor(async () => (await page.locator('[aria-label="フレームレート"] [aria-checked="true"]').textContent()) === "60 fps");
      assert.equal(await page.textContent('.settings-panel button[aria-label="言語: 日本語"]'), "日本語");
    });
  });

  it("turns a second page away with the reason in its language and lets it in once the first has gone", async () => {
    const first = await openBridgedEditor(browser, { url: plugin.connection.url });
    const seen = [];
    const second = await openBridgedEditor(browser, {
      url: plugin.connection.url,
      locale: "ja-JP",
      prepare: (page) => watchConnectionNotice(page, seen),
    });
    try {
      await ready(first.page);
      // The bridge serves one browser: the second is turned away, says why and keeps trying, with
      // a growing pause (250, 500, 1000 ms before the fourth try).
      await waitForNotice(seen, OTHER_BROWSER_JA);
      const closes = () => second.page.evaluate(() => window.__kestraneBridge.closes);
      await waitFor(async () => (await closes()).length >= 4);
      const tries = await closes();
      assert.deepEqual([...new Set(tries.map((close) => close.code))], [4001]);
      assert.ok(tries[3].at - tries[0].at >= 250 + 500 + 1000, JSON.stringify(tries));
      await first.close();
      await ready(second.page);
      assert.equal(await second.page.textContent(".header__name"), "Kestrane");
      assert.equal(await second.page.locator(".notice--connection").count(), 0);
      assert.deepEqual(second.consoleErrors, []);
    } finally {
      await first.close();
      await second.close();
    }
  });

  it("says when the editor closes and is back with it when it opens again", async () => {
    const folder = mkdtempSync(path.join(os.tmpdir(), "kestrane-reopen-"));
    const reopen = path.join(folder, "reopen");
    // The editor closes when the file appears and opens again at once (with a new bridge).
    const reopening = await startEditor({ seconds: 60, args: ["--reopen-after", "600", "--until-file", reopen], xvfb });
    const seen = [];
    const editor = await openBridgedEditor(browser, {
      url: reopening.connection.url,
      locate: () => currentUrl(reopening.connection, reopening.connectionDir),
      prepare: (page) => watchConnectionNotice(page, seen),
    });
    try {
      await ready(editor.page);
      writeFileSync(reopen, "");
      await waitForNotice(seen, EDITOR_CLOSED);
      await waitFor(() => currentUrl(reopening.connection, reopening.connectionDir) !== reopening.connection.url);
      // Loaded anew against the new bridge, connected, and nothing more to say.
      await waitFor(() => connectedAgain(editor.page));
      assert.equal(typeof (await pluginValue(editor.page, 1)), "number");
      assert.deepEqual(editor.consoleErrors, []);
    } finally {
      await editor.close();
      await reopening.stop();
      rmSync(folder, { recursive: true, force: true });
    }
  });

  it("says when it sent a message larger than the bridge takes, and connects again", async () => {
    const seen = [];
    await withEditor({ prepare: (page) => watchConnectionNotice(page, seen) }, async ({ page }) => {
      const outcome = await page.evaluate(() =>
        window.invoke("write_to_log", { entry: { level: "info", message: "x".repeat(40 * 1024) } }).then(
          () => "answered",
          (error) => String(error),
        ),
      );
      assert.match(outcome, /GUI browser bridge closed \(1009\)/);
      const language = await page.getAttribute("html", "lang");
      await waitForNotice(seen, TOO_LARGE[language]);
      await waitFor(() => connectedAgain(page));
    });
  });

  it("the host reads the typed value back after its editor closed", async () => {
    const { code, out, err } = await readback.finished();
    assert.equal(code, 0, out + err);
    assert.match(out, /param 2 Output Gain = 0\.614583\d* \(-6\.5 dB\)/, out);
    assert.match(out, /param 1 Input Gain = 0\.25 \(0\.0 dB\)/, out);
  });
});
