// The editor walked with the keyboard alone: every modal (settings panel, support file dialog,
// About and its licenses, preset browser, Save, Rename and Delete dialogs, the consent prompt)
// takes focus when it opens, keeps Tab and Shift+Tab inside, leaves everything behind it inert,
// answers Escape (also one that comes in the same frame as a nested view's close) and gives
// focus back to the control that opened it. The settings panel's radio groups are one Tab stop
// each, moved with the arrow keys. While any modal is open the page never hands the keyboard to
// the host; it does when the last one closes.
import assert from "node:assert/strict";
import { after, before, describe, it } from "node:test";
import { LoudNative } from "./loudNative.mjs";
import { launch, openEditor, waitFor } from "./harness.mjs";

let browser;
before(async () => {
  browser = await launch();
});
after(async () => {
  await browser?.close();
});

async function withEditor(native, body) {
  const editor = await openEditor(browser, { native });
  try {
    await editor.page.waitForSelector('[data-knob="threshold"]');
    await waitFor(() => native.log.some((entry) => entry.cmd === "subscribe_backend_errors"));
    await nameControls(editor.page);
    await body(editor.page);
    assert.deepEqual(editor.consoleErrors, []);
  } finally {
    await editor.close();
  }
}

// How the walk names a control: its accessible name (aria-label, else its text), "field …" for
// a text field, "text area" for the licenses' text. Installed in the page once it is loaded.
function nameControls(page) {
  return page.evaluate(() => {
    window.__controlName = (element) => {
      const name = element.getAttribute("aria-label") ?? element.textContent?.trim() ?? "";
      return element.tagName === "INPUT" ? `field ${name}` : element.tagName === "TEXTAREA" ? "text area" : name;
    };
  });
}

// What has focus, and the name of the dialog it is in.
function focused(page) {
  return page.evaluate(() => {
    const element = document.activeElement;
    if (!element || element === document.body) return { name: "(body)", dialog: null };
    const dialog = element.closest('[role="dialog"]');
    return { name: window.__controlName(element), dialog: dialog?.getAttribute("aria-label") ?? dialog?.querySelector("h2")?.textContent ?? null };
  });
}

// The Tab stops of the top dialog as the page shows them, and every control outside it that is
// still reachable (neither inert nor a notice): there should be none.
function stops(page, selector) {
  return page.evaluate((sel) => {
    const dialog = document.querySelector(sel);
    const candidates = [...document.querySelectorAll("button, input, select, textarea, a[href], [tabindex]")];
    const reachable = (element) =>
      element.tabIndex >= 0 && !element.disabled && element.closest("[inert]") === null && element.getClientRects().length > 0;
    return {
      inside: candidates.filter((element) => dialog.contains(element) && reachable(element)).map(window.__controlName),
      outside: candidates
        .filter((element) => !dialog.contains(element) && reachable(element) && !element.closest("[data-modal-exempt]"))
        .map(window.__controlName),
    };
  }, selector);
}

// Tabs once round the dialog each way from where focus is: every stop once, in order, and
// round again; nothing outside it is reachable.
async function assertTabCycles(page, selector) {
  const { inside, outside } = await stops(page, selector);
  assert.deepEqual(outside, [], `controls behind ${selector} are reachable`);
  assert.ok(inside.length >= 2, `${selector} has Tab stops`);
  const n = inside.length;
  const start = inside.indexOf((await focused(page)).name);
  const forward = [];
  for (let i = 1; i <= n + 1; i++) {
    await page.keyboard.press("Tab");
    forward.push((await focused(page)).name);
  }
  const at = (index) => inside[((index % n) + n) % n];
  assert.deepEqual(forward, Array.from({ length: n + 1 }, (_, i) => at(start + 1 + i)), `Tab through ${selector}`);
  const backward = [];
  for (let i = 1; i <= n; i++) {
    await page.keyboard.press("Shift+Tab");
    backward.push((await focused(page)).name);
  }
  assert.deepEqual(backward, Array.from({ length: n }, (_, i) => at(start + n - i)), `Shift+Tab through ${selector}`);
}

// Two Escapes in one frame: the second arrives before the page has painted what the first closed.
function escapeTwiceInOneFrame(page) {
  return page.evaluate(async () => {
    const escape = () => (document.activeElement ?? document.body).dispatchEvent(new KeyboardEvent("keydown", { key: "Escape", bubbles: true, cancelable: true }));
    escape();
    await new Promise((resolve) => setTimeout(resolve, 0));
    escape();
  });
}

// Whether the focused control draws its focus ring, and the element that cuts the ring off (one
// that clips what overflows it and does not hold the whole ring), if any.
function ringShown(page) {
  return page.evaluate(() => {
    const element = document.activeElement;
    const style = getComputedStyle(element);
    const width = parseFloat(style.outlineWidth);
    const drawn = style.outlineStyle !== "none" && width > 0;
    const reach = width + parseFloat(style.outlineOffset);
    const box = element.getBoundingClientRect();
    const ring = { left: box.left - reach, top: box.top - reach, right: box.right + reach, bottom: box.bottom + reach };
    for (let holder = element.parentElement; holder; holder = holder.parentElement) {
      if (getComputedStyle(holder).overflow === "visible") continue;
      const inner = holder.getBoundingClientRect();
      const left = inner.left + holder.clientLeft;
      const top = inner.top + holder.clientTop;
      if (ring.left < left || ring.top < top || ring.right > left + holder.clientWidth || ring.bottom > top + holder.clientHeight) {
        return { drawn, clippedBy: holder.className };
      }
    }
    return { drawn, clippedBy: null };
  });
}

async function tabTo(page, name, limit = 40) {
  for (let i = 0; i < limit; i++) {
    if ((await focused(page)).name === name) return;
    await page.keyboard.press("Tab");
  }
  throw new Error(`no Tab stop "${name}"`);
}

describe("keyboard walk", () => {
  it("settings panel, its radio groups and the support file dialog", async () => {
    const native = new LoudNative({ language: "en" });
    await withEditor(native, async (page) => {
      // Not a Tab stop: the resize grip answers the pointer only.
      assert.equal(await page.getAttribute(".resize-grip", "tabindex"), "-1");
      await page.focus('[aria-label="Settings"]');
      await page.keyboard.press("Enter");
      await page.waitForSelector(".settings-panel");
      await waitFor(() => page.locator('.settings-panel [role="radio"]:not([disabled])').count().then((count) => count >= 10));
      const focusRequests = native.focusRequests;
      assert.deepEqual(await focused(page), { name: "Settings", dialog: "Settings" });
      await assertTabCycles(page, ".settings-panel");
      // One Tab stop per radio group, on its chosen segment; the arrows move and choose.
      const { inside } = await stops(page, ".settings-panel");
      assert.deepEqual(inside.filter((name) => /^(Off|On|30 fps|60 fps)$/.test(name)), ["On", "30 fps", "On", "On", "On"]);
      await tabTo(page, "30 fps");
      await page.keyboard.press("ArrowRight");
      await waitFor(() => native.settings.frame_rate === 60);
      assert.deepEqual(await focused(page), { name: "60 fps", dialog: "Settings" });
      await page.keyboard.press("ArrowRight");
      await waitFor(() => native.settings.frame_rate === 30);
      assert.equal((await focused(page)).name, "30 fps");
      await page.keyboard.press("Tab");
      await page.keyboard.press("Tab");
      assert.equal((await focused(page)).name, "On");
      await page.keyboard.press("ArrowLeft");
      await waitFor(() => native.settings.hover_help === "hidden");
      assert.equal(await page.getAttribute('[role="radiogroup"][aria-label="Hover help"] [aria-checked="true"]', "tabindex"), "0");

      // The support file dialog above the panel: its own stops only; Escape steps back to the
      // panel, with focus on "Generate", which opened it.
      await page.keyboard.press("Shift+Tab");
      await tabTo(page, "Generate");
      await page.keyboard.press("Enter");
      await page.waitForSelector(".support-dialog");
      // It opens on its own "Generate", whose ring shows.
      assert.deepEqual(await focused(page), { name: "Generate", dialog: "Generate Support File" });
      assert.deepEqual(await ringShown(page), { drawn: true, clippedBy: null });
      await assertTabCycles(page, ".support-dialog");
      await page.keyboard.press("Escape");
      await page.locator(".support-dialog").waitFor({ state: "detached" });
      assert.deepEqual(await focused(page), { name: "Generate", dialog: "Settings" });
      // A help popover closed by Escape, then Escape again at once: the panel closes.
      await page.click('[aria-label="Help: Frame rate"]');
      await page.waitForSelector(".help-popover");
      assert.equal(native.focusRequests, focusRequests, "the host got the keyboard while the panel was open");
      await escapeTwiceInOneFrame(page);
      await page.locator(".settings-panel").waitFor({ state: "detached" });
      assert.equal((await focused(page)).name, "Settings");
      await waitFor(() => native.focusRequests > focusRequests);

      // The support dialog closed in the same frame as an Escape: that Escape closes the panel.
      await page.keyboard.press("Enter");
      await page.waitForSelector(".settings-panel");
      await page.focus('.settings-panel button:has-text("Generate")');
      await page.keyboard.press("Enter");
      await page.waitForSelector(".support-dialog");
      await escapeTwiceInOneFrame(page);
      await page.locator(".settings-panel").waitFor({ state: "detached" });
    });
  });

  it("support file whose folder no file manager opened names the file in a notice", async () => {
    // A path longer than a notice is wide, without a space to break at before its file name.
    const file = `/home/u/${"a-deeply-nested-cache-folder/".repeat(5)}Marrowick/Kestrane/Support/Kestrane Support.zip`;
    const native = new LoudNative({ language: "en", supportFailure: `[INTERNAL] Failed to open Kestrane support file folder: ${file}: xdg-open exited with status 3` });
    await withEditor(native, async (page) => {
      await page.click('[aria-label="Settings"]');
      await page.click('.settings-panel button:has-text("Generate")');
      await page.click('.support-dialog button:has-text("Generate")');
      await page.locator(".support-dialog").waitFor({ state: "detached" });
      const notice = await page.waitForSelector(".notice--error .notice__message");
      assert.equal(await notice.textContent(), `The support file was created, but its folder could not be opened. It is here: ${file}`);
      assert.equal(await notice.evaluate((element) => getComputedStyle(element).userSelect), "text");
      // The notice stays operable above the open panel; the path wraps inside it, beside its
      // close button, all within the window.
      assert.equal(await notice.evaluate((element) => element.closest("[inert]")), null);
      const box = await page.evaluate(() => {
        const rect = (selector) => document.querySelector(selector).getBoundingClientRect();
        const [notice, message, close] = [rect(".notice--error"), rect(".notice--error .notice__message"), rect(".notice--error .notice__close")];
        return { notice: [notice.left, notice.right], message: message.right, close: [close.left, close.right], width: innerWidth };
      });
      assert.ok(box.notice[0] >= 0 && box.notice[1] <= box.width, JSON.stringify(box));
      assert.ok(box.message <= box.close[0] && box.close[1] <= box.notice[1], JSON.stringify(box));
      await page.click(".notice--error .notice__close");
      // Any other failure stays in the dialog too.
      native.supportFailure = "[INTERNAL] Failed to create Kestrane support file folder: /x: Permission denied";
      await page.click('.settings-panel button:has-text("Generate")');
      await page.click('.support-dialog button:has-text("Generate")');
      await page.waitForSelector('.support-dialog .settings-row__warning:has-text("Permission denied")');
    });
  });

  it("focus rings of the product name and the preset stepper are whole", async () => {
    await withEditor(new LoudNative({ language: "en" }), async (page) => {
      for (const selector of ['[aria-label="About Kestrane"]', ".header .preset-stepper__arrow >> nth=0", ".header .preset-stepper__name", ".header .preset-stepper__arrow >> nth=1"]) {
        await page.keyboard.press("Tab");
        await page.focus(selector);
        assert.deepEqual(await ringShown(page), { drawn: true, clippedBy: null }, selector);
      }
    });
  });

  it("About and its licenses view", async () => {
    await withEditor(new LoudNative({ language: "en" }), async (page) => {
      await page.focus('[aria-label="About Kestrane"]');
      await page.keyboard.press("Enter");
      await page.waitForSelector(".about");
      assert.deepEqual(await focused(page), { name: "Kestrane", dialog: "Kestrane" });
      await assertTabCycles(page, ".about");
      await tabTo(page, "Open Source Licenses");
      await page.keyboard.press("Enter");
      await page.waitForSelector(".about__licenses");
      assert.deepEqual(await focused(page), { name: "Open Source Licenses", dialog: "Open Source Licenses" });
      await assertTabCycles(page, ".about");
      await page.keyboard.press("Escape");
      await page.locator(".about__licenses").waitFor({ state: "detached" });
      assert.equal((await focused(page)).name, "Open Source Licenses");
      await page.keyboard.press("Enter");
      await page.waitForSelector(".about__licenses");
      await escapeTwiceInOneFrame(page);
      await page.locator(".about").waitFor({ state: "detached" });
      assert.equal((await focused(page)).name, "About Kestrane");
    });
  });

  it("preset browser with the Save, Rename and Delete dialogs", async () => {
    const native = new LoudNative({ language: "en" });
    await withEditor(native, async (page) => {
      const focusRequests = native.focusRequests;
      await page.focus(".header .preset-stepper__name");
      await page.keyboard.press("Enter");
      await page.waitForSelector(".preset-browser");
      assert.deepEqual(await focused(page), { name: "Presets", dialog: "Presets" });
      await assertTabCycles(page, ".preset-browser");

      // Save: the name field has focus; Enter saves and focus goes back to "Save Current…".
      await tabTo(page, "+ Save Current…");
      await page.keyboard.press("Enter");
      await page.waitForSelector(".preset-dialog");
      assert.deepEqual(await focused(page), { name: "field Preset name", dialog: "Save current settings" });
      await assertTabCycles(page, ".preset-dialog");
      await page.focus(".preset-dialog input");
      await page.keyboard.type("Walk");
      await page.keyboard.press("Enter");
      await waitFor(() => native.userPresets.length === 1);
      await page.locator(".preset-dialog").waitFor({ state: "detached" });
      assert.deepEqual(await focused(page), { name: "+ Save Current…", dialog: "Presets" });

      // The user preset chosen with Enter shows its actions; Rename through the menu.
      await page.keyboard.press("Shift+Tab");
      assert.match((await focused(page)).name, /^Walk/);
      await page.keyboard.press("Enter");
      await page.waitForSelector(".actions-menu__button");
      await tabTo(page, "Preset actions");
      await page.keyboard.press("ArrowDown");
      await page.keyboard.press("ArrowDown");
      await page.keyboard.press("Enter");
      await page.waitForSelector(".preset-dialog");
      assert.deepEqual(await focused(page), { name: "field Preset name", dialog: "Rename preset" });
      await page.keyboard.press("Control+A");
      await page.keyboard.type("Walked");
      await page.keyboard.press("Enter");
      await waitFor(() => native.userPresets[0]?.name === "Walked");
      assert.deepEqual(await focused(page), { name: "Preset actions", dialog: "Presets" });

      // Delete: focus in the dialog, not on the menu button behind it; Escape cancels and leaves
      // the menu closed; then Tab to "Delete" and Enter.
      await page.keyboard.press("ArrowDown");
      await page.keyboard.press("End");
      await page.keyboard.press("Enter");
      await page.waitForSelector(".preset-dialog");
      assert.deepEqual(await focused(page), { name: "Cancel", dialog: "Delete preset" });
      assert.deepEqual(await ringShown(page), { drawn: true, clippedBy: null });
      await assertTabCycles(page, ".preset-dialog");
      await page.keyboard.press("Escape");
      await page.locator(".preset-dialog").waitFor({ state: "detached" });
      assert.equal(await page.locator(".actions-menu__list").count(), 0);
      assert.deepEqual(await focused(page), { name: "Preset actions", dialog: "Presets" });
      assert.equal(native.userPresets.length, 1);
      await page.keyboard.press("ArrowDown");
      await page.keyboard.press("End");
      await page.keyboard.press("Enter");
      await page.waitForSelector(".preset-dialog");
      await tabTo(page, "Delete");
      await page.keyboard.press("Enter");
      await waitFor(() => native.userPresets.length === 0);
      // Its opener went with the preset: focus is on the browser.
      await page.locator(".preset-dialog").waitFor({ state: "detached" });
      assert.equal((await focused(page)).dialog, "Presets");
      assert.equal(native.focusRequests, focusRequests, "the host got the keyboard while the browser was open");

      await page.keyboard.press("Escape");
      await page.locator(".preset-browser").waitFor({ state: "detached" });
      assert.equal(await page.evaluate(() => document.activeElement?.closest(".header") !== null && document.activeElement.classList.contains("preset-stepper__name")), true);
      await waitFor(() => native.focusRequests > focusRequests);
    });
  });

  it("first-run consent prompt", async () => {
    const native = new LoudNative({ language: "en", consent: null });
    await withEditor(native, async (page) => {
      await page.waitForSelector(".consent");
      await waitFor(async () => (await focused(page)).name === "Help us improve quality.");
      await assertTabCycles(page, ".consent");
      // Escape does not dismiss the question.
      await page.keyboard.press("Escape");
      assert.equal(await page.locator(".consent").count(), 1);
      await tabTo(page, "Allow");
      await page.keyboard.press("Enter");
      await page.locator(".consent").waitFor({ state: "detached" });
      await waitFor(() => native.consent === true);
    });
  });
});
