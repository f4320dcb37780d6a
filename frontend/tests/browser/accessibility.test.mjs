// The editor checked by axe-core against the WCAG 2.1 A and AA rules in every state a user meets
// (the main view at two sizes, each panel, dialog, popover and menu) in English, and what screen
// readers are told. accessibilityJapanese.test.mjs audits the same states in Japanese, as a test
// of its own that can run beside this one. Any violation fails the test; the EXCEPTIONS of
// accessibilityAudit.mjs list the ones that were measured by hand to be false alarms.
import assert from "node:assert/strict";
import { describe, it } from "node:test";
import { auditEveryStateTest, loudNative, withEditor } from "./accessibilityAudit.mjs";
import { waitFor } from "./harness.mjs";

const chromium = auditEveryStateTest("en", "en-US");

describe("names and readings for screen readers", () => {
  it("names the dialogs, lists, notices, help popovers and the preset name", async () => {
    const native = loudNative("en", { consent: null });
    await withEditor(chromium(), native, "en-US", async (page) => {
      const named = (role, name) => page.getByRole(role, { name, exact: true });
      await named("dialog", "Help us improve quality.").waitFor();
      await page.getByRole("button", { name: "Allow" }).click();
      await named("button", "Init: open the preset browser").waitFor();
      assert.equal(await named("button", "Init: open the preset browser").getAttribute("aria-expanded"), "false");

      await page.locator(".header__name-button").click();
      await named("dialog", "Kestrane").waitFor();
      await page.locator(".about .link-button").click();
      await named("textbox", "Open Source Licenses").waitFor();
      await named("dialog", "Open Source Licenses").waitFor();
      await page.locator(".about .button").click();
      await page.locator(".about .button").last().click();
      await page.locator(".about").waitFor({ state: "detached" });

      await page.locator(".header__action").nth(1).click();
      await named("button", "Oversampling: BALANCED (4x)").waitFor();
      await named("button", "Language: English").waitFor();
      const help = named("button", "Help: Frame rate");
      await help.click();
      const popover = await help.getAttribute("aria-controls");
      assert.ok(popover);
      assert.equal(await help.getAttribute("aria-describedby"), popover);
      assert.match(await page.locator(`[id="${popover}"]`).textContent(), /30 fps reduces display CPU usage/);
      await page.keyboard.press("Escape");
      await page.locator(".settings-panel .settings-row").last().locator(".button").click();
      await named("dialog", "Generate Support File").waitFor();
      await page.locator(".support-dialog .button").first().click();
      await page.locator(".settings-panel__head .icon-button").click();

      // A notice's close button says what it closes.
      await native.send(native.backendChannel, { type: "kalvor.backend_error.v1", code: "x", message: "Something failed" });
      await named("button", "Close notice").click();
      await page.locator(".notice--error").waitFor({ state: "detached" });
    });
  });

  it("gives the knobs' values in their units and reads meters, plot and waveform as text", async () => {
    const native = loudNative("en");
    await withEditor(chromium(), native, "en-US", async (page) => {
      const threshold = page.getByRole("slider", { name: "Threshold", exact: true });
      assert.deepEqual(
        await threshold.evaluate((slider) => ["aria-valuemin", "aria-valuemax", "aria-valuenow", "aria-valuetext"].map((name) => slider.getAttribute(name))),
        ["-24", "0", "-3", "-3.0 dB"],
      );
      assert.equal(await page.getByRole("slider", { name: "Dry/Wet", exact: true }).getAttribute("aria-valuetext"), "100 %");
      await page.getByRole("img", { name: "Transfer curve: Threshold -3.0 dB, Saturation 0.0 dB.", exact: true }).waitFor();
      await page.getByRole("img", { name: /^Clip waveform: grey is the output level/ }).waitFor();
      // The meters' readings, as text that follows the signal at a low rate: over 3 s of a
      // moving signal the text changes a few times, not with every frame.
      const gr = page.getByRole("group", { name: "Gain reduction meter" });
      const output = page.getByRole("group", { name: "Output meter" });
      await waitFor(async () => /^Gain reduction: left \d+\.\d dB, right \d+\.\d dB\.$/.test(await gr.locator(".visually-hidden").textContent()));
      await waitFor(async () => /^Output peak: left -?\d+ dB, right -?\d+ dB\.$/.test(await output.locator(".visually-hidden").last().textContent()));
      const changes = await page.evaluate(async () => {
        let count = 0;
        const observer = new MutationObserver((records) => (count += records.length));
        for (const element of document.querySelectorAll(".gr-meter > .visually-hidden, .level-meter > .visually-hidden")) {
          observer.observe(element, { characterData: true, childList: true, subtree: true });
        }
        await new Promise((resolve) => setTimeout(resolve, 3000));
        observer.disconnect();
        return count;
      });
      assert.ok(changes <= 8, `${changes} changes in 3 s`);

      // The output meter's maxima are reset by a button the keyboard reaches.
      const reset = output.getByRole("button");
      assert.match(await reset.evaluate((button) => button.textContent), /Reset peak maxima and clip indicators/);
      await waitFor(async () => (await page.locator(".level-meter__latch--on").count()) === 2);
      await reset.focus();
      const resets = () => native.log.filter((entry) => entry.inner?.request?.command?.type === "kestrane.reset_telemetry_maxima").length;
      const before = resets();
      await page.keyboard.press("Enter");
      await waitFor(() => resets() === before + 1);
    });
  });
});
