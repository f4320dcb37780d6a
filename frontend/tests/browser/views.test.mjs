// The editor's views in headless chromium with a loud signal: meters, plot marker and waveform
// move; presets are saved, renamed and deleted in the device's store; Zarn Adjust glides the
// gain staging; settings are changed and read back after reopening. Screenshots at the minimum
// size and enlarged, in English and Japanese, land in the test output folder.
import assert from "node:assert/strict";
import { after, before, describe, it } from "node:test";
import { LoudNative } from "./loudNative.mjs";
import { framesDrawn, inkFraction, launch, openEditor, screenshot, waitFor } from "./harness.mjs";

let browser;
before(async () => {
  browser = await launch();
});
after(async () => {
  await browser?.close();
});

async function withEditor(options, body) {
  const editor = await openEditor(browser, options);
  try {
    await editor.page.waitForSelector('[data-knob="threshold"]');
    await waitFor(() => editor.native.log.some((entry) => entry.cmd === "subscribe_backend_errors"));
    await body(editor);
  } finally {
    await editor.close();
  }
}

const commands = (editor, type) => editor.native.log.map((entry) => entry.inner?.request?.command).filter((command) => command?.type === type);

describe("editor views", () => {
  for (const [language, locale] of [["en", "en-US"], ["ja", "ja-JP"]]) {
    it(`draws meters, plot and waveform at minimum and enlarged size (${language})`, async () => {
      await withEditor({ native: new LoudNative({ language }), locale, viewport: { width: 920, height: 400 } }, async (editor) => {
        const { page } = editor;
        assert.equal(await page.getAttribute("html", "lang"), language);
        await waitFor(async () => (await page.locator(".level-meter__latch--on").count()) === 2);
        // Meters and marker move with the signal; the waveform fills with bars.
        await waitFor(async () => (await inkFraction(page, ".waveform canvas")) > 0.05);
        const width = await page.evaluate(() => document.querySelector(".gr-meter__soft").getBoundingClientRect().height);
        assert.ok(width > 0, "the GR meter shows soft reduction");
        await framesDrawn(page);
        console.log(`screenshot: ${await screenshot(page, `editor-${language}-minimum`)}`);
        // Nothing spills out of the editor at its minimum size.
        const overflow = await page.evaluate(() => document.documentElement.scrollWidth > 920 || document.documentElement.scrollHeight > 400);
        assert.equal(overflow, false);
        await page.setViewportSize({ width: 1400, height: 760 });
        // Laid out and drawn at the new size: the waveform's canvas has taken its new width.
        await waitFor(() =>
          page.evaluate(() => {
            const canvas = document.querySelector(".waveform canvas");
            return window.innerWidth === 1400 && canvas.width === Math.round(canvas.clientWidth * devicePixelRatio);
          }),
        );
        await framesDrawn(page);
        console.log(`screenshot: ${await screenshot(page, `editor-${language}-large`)}`);
        assert.deepEqual(editor.consoleErrors, []);
        // Clicking the output meter clears the latches and resets the device's maxima.
        await page.click(".level-meter");
        await waitFor(() => commands(editor, "kestrane.reset_telemetry_maxima").length > 0);
      });
    });
  }

  it("fits the plot's and the waveform's canvases to their boxes as soon as the layout changes", async () => {
    // A web view that is busy starting can hold animation frames back for most of a second
    // (WebKitGTK did, while the fonts loaded): the canvases must not wait for one to take their
    // new size. The page's clock stands still, so no animation frame runs after the resize.
    const sized = (page) =>
      page.evaluate(() =>
        [".function-plot__canvas", ".waveform__canvas"].map((selector) => {
          const box = document.querySelector(selector).getBoundingClientRect();
          const canvas = document.querySelector(`${selector} canvas`);
          const drawn = canvas.getBoundingClientRect();
          return (
            Math.abs(drawn.width - box.width) < 0.5 &&
            Math.abs(drawn.height - box.height) < 0.5 &&
            canvas.width === Math.floor(box.width * devicePixelRatio) &&
            canvas.height === Math.floor(box.height * devicePixelRatio)
          );
        }),
      );
    await withEditor({ native: new LoudNative(), clock: true }, async ({ page }) => {
      await waitFor(async () => (await sized(page)).every(Boolean));
      await page.clock.pauseAt((await page.evaluate(() => Date.now())) + 1000);
      for (const viewport of [{ width: 1600, height: 900 }, { width: 960, height: 400 }]) {
        await page.setViewportSize(viewport);
        await waitFor(async () => (await sized(page)).every(Boolean), { timeout: 3000 }).catch(async () => {
          assert.fail(`at ${JSON.stringify(viewport)} the canvases (plot, waveform) fit: ${JSON.stringify(await sized(page))}`);
        });
      }
      // Closing the controls panel gives the analysis section its height.
      await page.locator(".controls-panel__collapse").click();
      await waitFor(async () => (await sized(page)).every(Boolean), { timeout: 3000 }).catch(async () => {
        assert.fail(`with the controls closed the canvases fit: ${JSON.stringify(await sized(page))}`);
      });
    });
  });

  it("moves the knobs to a loaded preset's values without showing the old ones again", async () => {
    // The plug-in tells the page every parameter's value on a timer, also while a preset's values
    // are still on their way one by one: here before each value the page sends, so the values not
    // sent yet are the old ones.
    class ReportingNative extends LoudNative {
      async handle(cmd, args) {
        if (cmd === "execute_device_command" && args.request.command.type === "core.param_edit.value") {
          await this.sendDeviceEvent({
            type: "parameter",
            payload: { type: "param-values", values: [...this.params.values()].map((param) => ({ param_id: param.id, value: param.value })) },
          });
        }
        return super.handle(cmd, args);
      }
    }
    {
      const native = new ReportingNative();
      native.settings.auto_zarn = false;
      await withEditor({ native }, async ({ page }) => {
        const texts = () => page.locator(".value-text").allTextContents();
        const before = await texts();
        // Every text each value shows, in order.
        await page.evaluate(() => {
          window.__shown = [...document.querySelectorAll(".value-text")].map((element) => [element.textContent]);
          const observer = new MutationObserver(() => {
            document.querySelectorAll(".value-text").forEach((element, index) => {
              const seen = window.__shown[index];
              if (seen.at(-1) !== element.textContent) seen.push(element.textContent);
            });
          });
          observer.observe(document.querySelector(".editor"), { subtree: true, childList: true, characterData: true });
        });
        await page.locator(".header .preset-stepper__arrow").last().click();
        await waitFor(async () => (await page.locator(".header .preset-stepper__label").textContent()) === "Gentle Peak Shave");
        await waitFor(() => native.edits.filter((edit) => edit.startsWith("value")).length >= 5);
        await framesDrawn(page);
        const shown = await page.evaluate(() => window.__shown);
        const after = await texts();
        assert.notDeepEqual(after, before);
        // Each value went from its old text to its new one and never back.
        shown.forEach((seen, index) => {
          const back = seen.indexOf(before[index], 1);
          assert.equal(back, -1, `value ${index} showed ${seen.join(" -> ")}`);
        });
      });
    }
  });

  it("saves, renames and deletes a user preset in the device's store", async () => {
    const native = new LoudNative();
    await withEditor({ native }, async (editor) => {
      const { page } = editor;
      await page.click(".preset-stepper__name");
      await page.waitForSelector(".preset-browser");
      await page.click(".preset-browser__save");
      const field = page.locator(".preset-dialog input");
      await field.fill("x".repeat(70));
      assert.equal((await field.inputValue()).length, 64);
      await field.fill("   ");
      assert.equal(await page.locator(".preset-dialog .button--primary").isDisabled(), true);
      await field.fill("My Kick");
      await field.press("Enter");
      await waitFor(() => native.userPresets.length === 1);
      assert.equal(native.userPresets[0].name, "My Kick");
      assert.equal(native.userPresets[0].values.oversampling_mode, "balanced");
      assert.equal(await page.textContent(".preset-browser .preset-stepper__label"), "My Kick");
      console.log(`screenshot: ${await screenshot(page, "preset-browser")}`);

      await page.click('[aria-label="Preset actions"]');
      await page.click('.actions-menu__item:has-text("Rename")');
      await page.locator(".preset-dialog input").fill("Kick Two");
      await page.click('.preset-dialog .button--primary');
      await waitFor(() => native.userPresets[0].name === "Kick Two");
      await waitFor(async () => (await page.textContent(".preset-browser .preset-stepper__label")) === "Kick Two");

      await page.click('[aria-label="Preset actions"]');
      await page.click('.actions-menu__item:has-text("Delete")');
      assert.match(await page.textContent(".preset-dialog__text"), /Delete “Kick Two”\?/);
      await page.click(".preset-dialog .button--danger");
      await waitFor(() => native.userPresets.length === 0);
      await page.keyboard.press("Escape");
      await waitFor(async () => (await page.locator(".preset-browser").count()) === 0);
    });
  });

  it("loads a factory preset with Auto Zarn and shows a failed set_active_preset as an error", async () => {
    const native = new LoudNative({ failActivePreset: true, peakDb: -6 });
    await withEditor({ native }, async (editor) => {
      const { page } = editor;
      await waitFor(() => native.telemetrySeq > 3);
      await page.click('[aria-label="Next preset"]');
      await waitFor(async () => (await page.textContent(".header .preset-stepper__label")) === "Gentle Peak Shave");
      await page.waitForSelector(".notice--error");
      assert.match(await page.textContent(".notice--error .notice__message"), /Active preset could not be stored/);
      // Zarn Adjust glides Input Gain to target - saturation - peak = 2 - 2 - (-6) = +6 dB.
      const input = native.paramByName("Input Gain");
      await waitFor(() => Math.abs(input.value - 18 / 48) < 1e-6);
      assert.equal(native.oversampling.mode, "quality");
      await page.waitForSelector(".preset-stepper__modified");
    });
  });

  it("names a settings file moved aside in the page's language", async () => {
    const native = new LoudNative({ language: "ja" });
    await withEditor({ native, locale: "ja-JP", viewport: { width: 920, height: 400 } }, async (editor) => {
      const { page } = editor;
      // A path with no place to break a line for a long way.
      const moved = "/home/a_user_with_quite_a_long_name_on_the_studio_machine/.config/Marrowick/Kestrane/settings.json.corrupted-1765950000000";
      await native.send(native.backendChannel, {
        type: "kalvor.backend_error.v1",
        code: "user_file.moved_aside",
        message: `Kestrane settings file could not be read and was moved aside: ${moved}`,
      });
      const notice = page.locator(".notice--error .notice__message");
      await notice.waitFor();
      assert.equal(await notice.textContent(), `設定ファイルを読み込めなかったため、${moved} に移動しました。Kestrane は既定の設定を使用します。`);
      // The whole notice stays inside the editor at its minimum size, and its text inside it.
      const box = await page.locator(".notice--error").boundingBox();
      assert.ok(box.x >= 0 && box.y >= 0 && box.x + box.width <= 920 && box.y + box.height <= 400, JSON.stringify(box));
      const text = await notice.boundingBox();
      assert.ok(text.x >= box.x && text.x + text.width <= box.x + box.width, JSON.stringify({ box, text }));
      assert.equal(await notice.evaluate((element) => element.scrollWidth <= element.clientWidth), true);
      console.log(`screenshot: ${await screenshot(page, "notice-settings-moved-aside-ja")}`);
      assert.deepEqual(editor.consoleErrors, []);
    });
  });

  it("applies Zarn Adjust from its menu and tells when the input is too quiet", async () => {
    const native = new LoudNative({ peakDb: -6 });
    await withEditor({ native, clock: true }, async (editor) => {
      const { page } = editor;
      await waitFor(() => native.telemetrySeq > 3);
      await page.click('[aria-label="Zarn Adjust preset"]');
      await page.click('.zarn__item:has-text("Aggressive")');
      // Saturation 0, threshold -3 (no ratio): Input Gain = 6 - 0 + 6 = +12 dB.
      await waitFor(() => Math.abs(native.paramByName("Input Gain").value - 24 / 48) < 1e-6);
      // Undo through the host's own value: the page follows the device.
      await native.sendDeviceEvent({ type: "parameter", payload: { type: "param-values", values: [{ param_id: native.paramByName("Input Gain").id, value: 0.25 }] } });
      await waitFor(async () => (await page.locator('[aria-label="Input Gain: 0.0 dB"]').count()) === 1);
      // The input turns quiet: once the page has every louder frame, its clock jumps past the 4 s
      // those stay in its window, and quiet frames follow.
      native.peakDb = -40;
      let seq = native.telemetrySeq;
      await waitFor(() => native.telemetrySeq > seq + 2);
      await page.clock.fastForward(4200);
      seq = native.telemetrySeq;
      await waitFor(() => native.telemetrySeq > seq + 2);
      await page.click(".zarn__main");
      await page.waitForSelector(".notice--info");
      assert.equal(await page.textContent(".notice--info .notice__message"), "Input was too quiet for Zarn Adjust.");

      // The menu by keyboard: it opens with its first target focused, the arrows move, Escape
      // closes it without a choice, Enter chooses, and the host gets the keyboard back.
      // Loud again: louder frames are the page's loudest at once.
      native.peakDb = -6;
      seq = native.telemetrySeq;
      await waitFor(() => native.telemetrySeq > seq + 2);
      const more = page.locator('[aria-label="Zarn Adjust preset"]');
      const focused = () => page.evaluate(() => document.activeElement?.textContent ?? "");
      await more.click();
      assert.match(await focused(), /^Subtle/);
      await page.keyboard.press("ArrowUp");
      assert.match(await focused(), /^Aggressive/);
      await page.keyboard.press("Escape");
      await page.locator(".zarn__menu").waitFor({ state: "detached" });
      const focusBefore = native.focusRequests;
      await more.focus();
      await page.keyboard.press("ArrowDown");
      await page.keyboard.press("End");
      await page.keyboard.press("ArrowUp");
      assert.match(await focused(), /^Normal/);
      await page.keyboard.press("Enter");
      await page.locator(".zarn__menu").waitFor({ state: "detached" });
      // Normal aims at 3 dB of reduction: Input Gain = 3 - 0 + 6 = +9 dB.
      await waitFor(() => Math.abs(native.paramByName("Input Gain").value - 21 / 48) < 1e-6);
      await waitFor(() => native.focusRequests > focusBefore);
      // Closed with its own button, the menu gives the keyboard back too.
      await more.click();
      await page.locator(".zarn__menu").waitFor();
      const focusOpen = native.focusRequests;
      await more.click();
      await page.locator(".zarn__menu").waitFor({ state: "detached" });
      await waitFor(() => native.focusRequests > focusOpen);
    });
  });

  it("changes settings and reads them back after reopening; Japanese applies at once", async () => {
    const native = new LoudNative();
    await withEditor({ native }, async (editor) => {
      const { page } = editor;
      await page.click('[aria-label="Settings"]');
      await page.waitForSelector(".settings-panel");
      await page.click('.settings-panel button[aria-label="Oversampling: BALANCED (4x)"]');
      await page.click('[role="listbox"][aria-label="Oversampling"] [role="option"]:has-text("OFF (1x)")');
      await waitFor(async () => (await page.locator(".settings-row__warning").count()) === 1);
      await page.click('.settings-panel [role="radiogroup"][aria-label="Frame rate"] >> text=60 fps');
      await page.click('.settings-panel [role="radiogroup"][aria-label="Hover help"] >> text=Off');
      await page.click('.settings-panel button[aria-label="Language: System"]');
      await page.click('[role="listbox"][aria-label="Language"] [role="option"][lang="ja"]');
      await waitFor(async () => (await page.textContent(".settings-panel .dialog__title")) === "設定");
      console.log(`screenshot: ${await screenshot(page, "settings-ja")}`);
      await waitFor(() => native.settings.language === "ja" && native.settings.frame_rate === 60 && native.settings.hover_help === "hidden");
      assert.equal(native.oversampling.mode, "off");
    });
    await withEditor({ native }, async (editor) => {
      const { page } = editor;
      await waitFor(async () => (await page.getAttribute("html", "lang")) === "ja");
      await waitFor(async () => (await page.locator('.function-plot[title]:not([title=""])').count()) === 0);
      await page.click(".header__action >> nth=1");
      await page.waitForSelector(".settings-panel");
      await waitFor(async () => (await page.locator('[aria-label="フレームレート"] [aria-checked="true"]').textContent()) === "60 fps");
      assert.equal(await page.textContent('.settings-panel button[aria-label="オーバーサンプリング: OFF (1x)"]'), "OFF (1x)");
    });
  });
  it("draws the settings lists in the page and works them with the keyboard alone", async () => {
    const native = new LoudNative({ language: "en" });
    await withEditor({ native }, async (editor) => {
      const { page } = editor;
      await page.click('[aria-label="Settings"]');
      await page.waitForSelector(".settings-panel");
      // No native select (its popup would use the system's fonts).
      assert.equal(await page.locator(".settings-panel select").count(), 0);
      // The language's button keeps its place when its label changes language; its name holds
      // the value it shows.
      const button = page.locator(".settings-panel .menu-select__button").nth(1);
      assert.equal(await button.getAttribute("aria-label"), "Language: English");
      const list = page.locator('[role="listbox"]');
      const active = () => page.evaluate(() => {
        const box = document.querySelector('[role="listbox"]');
        return box ? document.getElementById(box.getAttribute("aria-activedescendant"))?.textContent : null;
      });
      // Enter on the focused button opens the list at the chosen entry, focused.
      await button.focus();
      await page.keyboard.press("Enter");
      await list.waitFor();
      assert.equal(await button.getAttribute("aria-expanded"), "true");
      assert.equal(await page.evaluate(() => document.activeElement?.getAttribute("role")), "listbox");
      assert.equal(await active(), "English");
      const cases = [
        [["ArrowDown"], "日本語"],
        [["End"], "简体中文"],
        [["ArrowDown"], "简体中文"],
        [["Home"], "System"],
        [["ArrowUp"], "System"],
        [["f", "r"], "Français"],
        // After a pause a new search starts; the same letter again cycles through its entries.
        ["pause", ["e"], "Español"],
        [["e"], "English"],
      ];
      for (const entry of cases) {
        if (entry[0] === "pause") {
          await page.waitForTimeout(800);
          entry.shift();
        }
        const [keys, expected] = entry;
        for (const key of keys) await page.keyboard.press(key);
        assert.equal(await active(), expected, keys.join(" "));
      }
      // Escape closes the list, not the settings panel; nothing was chosen; focus is back on the
      // button, and the keyboard stays with the page while the panel is open.
      const focusBefore = native.focusRequests;
      await page.keyboard.press("Escape");
      await list.waitFor({ state: "detached" });
      assert.equal(await page.locator(".settings-panel").count(), 1);
      assert.equal(native.settings.language, "en");
      assert.equal(await page.evaluate(() => document.activeElement?.getAttribute("aria-label")), "Language: English");
      // Space opens it too; type-ahead and Enter choose.
      await button.focus();
      await page.keyboard.press("Space");
      await list.waitFor();
      await page.keyboard.press("d");
      await page.keyboard.press("Enter");
      await waitFor(() => native.settings.language === "de");
      await waitFor(async () => (await button.textContent()) === "Deutsch");
      // Arrow Down opens the oversampling list, which its labels fill; the pointer chooses.
      await page.locator(".settings-panel .menu-select__button").nth(0).focus();
      await page.keyboard.press("ArrowDown");
      await page.click('[role="listbox"] [role="option"]:has-text("QUALITY (16x)")');
      await waitFor(() => native.oversampling.mode === "quality");
      assert.equal(native.focusRequests, focusBefore, "the host got the keyboard while the settings panel was open");
      // A press outside closes an open list without a choice (and, on the backdrop, the panel,
      // which gives the keyboard back to the host).
      await button.click();
      await list.waitFor();
      await page.mouse.click(5, 5);
      await list.waitFor({ state: "detached" });
      assert.equal(native.settings.language, "de");
      await waitFor(() => native.focusRequests > focusBefore);
    });
  });
});
