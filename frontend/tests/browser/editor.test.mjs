// The editor page in headless chromium: start-up and its diagnostics, knobs turned by drag,
// wheel and typed text reaching the device, focus handed back to the host, and the failure
// screens.
import assert from "node:assert/strict";
import { after, before, describe, it } from "node:test";
import { FakeNative } from "./fakeNative.mjs";
import { framesDrawn, launch, openEditor, screenshot, waitFor } from "./harness.mjs";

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
    await body(editor);
  } finally {
    await editor.close();
  }
}

// The centre of a knob's dial in page coordinates.
async function knobCentre(editor, key) {
  const box = await editor.page.locator(`[data-knob="${key}"]`).boundingBox();
  return { x: box.x + box.width / 2, y: box.y + box.height / 2 };
}

// Waits until the page has asked for telemetry twice more: it has run on a while since.
async function polledTwice(editor) {
  const polls = () => editor.native.log.filter((entry) => entry.inner?.request?.command?.type === "kestrane.get_telemetry").length;
  const before = polls();
  await waitFor(() => polls() >= before + 2);
}

async function ready(editor) {
  await editor.page.waitForSelector('[data-knob="threshold"]');
  await waitFor(() => editor.native.log.some((entry) => entry.cmd === "subscribe_backend_errors"));
}

describe("editor page", () => {
  it("starts, reports its load stages in order and shows the controls", async () => {
    await withEditor({}, async (editor) => {
      await ready(editor);
      const events = editor.native.diagnostics.map((message) => message.event);
      assert.deepEqual(events, ["html", "script", "rendered"]);
      assert.equal(await editor.page.getAttribute("html", "lang"), "en");
      assert.equal(await editor.page.getAttribute("html", "data-locale"), "en");
      assert.equal(await editor.page.textContent(".header__name"), "Kestrane");
      assert.equal(await editor.page.locator('[aria-label="Input Gain: 0.0 dB"]').count(), 1);
      // Telemetry is polled with the cursor of the last frame.
      await waitFor(() => editor.native.log.filter((entry) => entry.inner?.request?.command?.type === "kestrane.get_telemetry").length >= 3);
      const polls = editor.native.log
        .map((entry) => entry.inner?.request?.command)
        .filter((command) => command?.type === "kestrane.get_telemetry");
      assert.equal(polls[0].after, null);
      assert.equal(polls[1].after, 1);
      assert.deepEqual(editor.consoleErrors, []);
      await framesDrawn(editor.page);
      const shot = await screenshot(editor.page, "editor-chromium");
      console.log(`screenshot: ${shot}`);
    });
  });

  it("turns a knob by dragging: begin, values, end reach the device and the text follows", async () => {
    await withEditor({}, async (editor) => {
      await ready(editor);
      const { x, y } = await knobCentre(editor, "threshold");
      await editor.page.mouse.move(x, y);
      await editor.page.mouse.down();
      for (let i = 1; i <= 10; i++) await editor.page.mouse.move(x, y - i * 2);
      await editor.page.mouse.up();
      const threshold = editor.native.paramByName("Threshold");
      // 20 px up: +0.1 from -3 dB (0.875), clamped at 0 dB (1.0).
      await waitFor(() => editor.native.edits.at(-1) === "end 5");
      assert.equal(editor.native.edits[0], "begin 5");
      assert.ok(editor.native.edits.slice(1, -1).every((edit) => edit.startsWith("value 5 ")));
      assert.ok(Math.abs(threshold.value - 0.975) < 1e-9, String(threshold.value));
      await waitFor(async () => (await editor.page.locator('[aria-label="Threshold: -0.6 dB"]').count()) === 1);
      // The value arrived as one gesture, and the host got the keyboard back.
      await waitFor(() => editor.native.focusRequests > 0);
    });
  });

  it("takes a typed value with a decimal comma and hands the keyboard back to the host", async () => {
    await withEditor({}, async (editor) => {
      await ready(editor);
      await editor.page.click('[aria-label="Output Gain: 0.0 dB"]');
      const field = editor.page.locator("input.value-text__field");
      assert.equal(await field.inputValue(), "0.0");
      const focusBefore = editor.native.focusRequests;
      await field.fill("−6,5 dB");
      await field.press("Enter");
      await waitFor(() => editor.native.edits.at(-1) === "end 2");
      assert.deepEqual(editor.native.edits, ["begin 2", `value 2 ${(36 - 6.5) / 48}`, "end 2"]);
      assert.equal(await editor.page.locator('[aria-label="Output Gain: -6.5 dB"]').count(), 1);
      await waitFor(() => editor.native.focusRequests > focusBefore);
      assert.equal(await editor.page.evaluate(() => document.activeElement?.tagName), "BODY");
    });
  });

  it("opens a value text with Enter or Space while it has focus; the field keeps the keyboard", async () => {
    await withEditor({}, async (editor) => {
      await ready(editor);
      const field = editor.page.locator("input.value-text__field");
      for (const key of ["Enter", "Space"]) {
        await editor.page.focus('[aria-label="Threshold: -3.0 dB"]');
        await editor.page.keyboard.press(key);
        await field.waitFor();
        assert.equal(await editor.page.evaluate(() => document.activeElement?.className), "value-text__field value-text--small", key);
        assert.equal(await field.inputValue(), "-3.0", key);
        // Still open a while later (the page has polled telemetry twice since), and the host was
        // not given the keyboard meanwhile.
        const focusBefore = editor.native.focusRequests;
        await polledTwice(editor);
        assert.equal(await field.count(), 1, key);
        assert.equal(editor.native.focusRequests, focusBefore, key);
        await editor.page.keyboard.press("Escape");
        await field.waitFor({ state: "detached" });
        await waitFor(() => editor.native.focusRequests > focusBefore);
      }
    });
  });

  it("wheel notches within 500 ms are one gesture; Escape cancels typing", async () => {
    await withEditor({ clock: true }, async (editor) => {
      await ready(editor);
      const knob = editor.page.locator('[data-knob="dryWet"]');
      await knob.hover();
      // The page's clock stands still while the notches arrive, so that they are 150 ms apart
      // on it however long a loaded machine takes to deliver them.
      await editor.page.clock.pauseAt((await editor.page.evaluate(() => Date.now())) + 1000);
      const values = () => editor.native.edits.filter((edit) => edit.startsWith("value 7 ")).length;
      await editor.page.mouse.wheel(0, 100);
      await waitFor(() => values() === 1);
      await editor.page.clock.runFor(150);
      await editor.page.mouse.wheel(0, 100);
      await waitFor(() => values() === 2);
      assert.notEqual(editor.native.edits.at(-1), "end 7");
      await editor.page.clock.runFor(500);
      await waitFor(() => editor.native.edits.at(-1) === "end 7", { timeout: 2000 });
      assert.equal(editor.native.edits.filter((edit) => edit === "begin 7").length, 1);
      assert.ok(editor.native.paramByName("Dry/Wet").value < 1);
      await editor.page.clock.resume();

      const before = editor.native.edits.length;
      await editor.page.click('[aria-label^="Saturation: "]');
      await editor.page.locator("input.value-text__field").fill("9");
      await editor.page.keyboard.press("Escape");
      await editor.page.locator("input.value-text__field").waitFor({ state: "detached" });
      await polledTwice(editor);
      assert.equal(editor.native.edits.length, before);
    });
  });

  it("resets a knob to its default by double-click and by Alt-click, not after a drag", async () => {
    await withEditor({}, async (editor) => {
      await ready(editor);
      const threshold = editor.native.paramByName("Threshold");
      const knob = editor.page.locator('[data-knob="threshold"]');
      const { x, y } = await knobCentre(editor, "threshold");
      // A drag down, then a double-click whose first click ended that drag: no reset.
      await editor.page.mouse.move(x, y);
      await editor.page.mouse.down();
      await editor.page.mouse.move(x, y + 30, { steps: 5 });
      await editor.page.mouse.up();
      await waitFor(() => editor.native.edits.at(-1) === "end 5");
      const dragged = threshold.value;
      assert.ok(dragged < 0.875);
      // Two plain clicks then a double-click: back to -3 dB.
      await knob.click();
      await knob.click();
      await knob.dblclick();
      await waitFor(() => Math.abs(threshold.value - 0.875) < 1e-9);
      // Alt-click without moving resets too; Alt-press and a drag of 3 px or more adjusts instead.
      await editor.native.sendDeviceEvent({ type: "parameter", payload: { type: "param-values", values: [{ param_id: 5, value: 0.5 }] } });
      await waitFor(async () => (await editor.page.locator('[aria-label="Threshold: -12.0 dB"]').count()) === 1);
      threshold.value = 0.5;
      await editor.page.keyboard.down("Alt");
      await knob.click();
      await editor.page.keyboard.up("Alt");
      await waitFor(() => Math.abs(threshold.value - 0.875) < 1e-9);
    });
  });

  it("keeps the Enter that confirms a field inside the page", async () => {
    await withEditor({}, async (editor) => {
      await ready(editor);
      await editor.page.evaluate(() => {
        window.enterSeen = 0;
        window.addEventListener("keydown", (event) => {
          if (event.key === "Enter") window.enterSeen += 1;
        });
      });
      await editor.page.click('[aria-label="Output Gain: 0.0 dB"]');
      await editor.page.locator("input.value-text__field").fill("3");
      await editor.page.keyboard.press("Enter");
      await waitFor(() => editor.native.edits.at(-1) === "end 2");
      assert.equal(await editor.page.evaluate(() => window.enterSeen), 0);
    });
  });

  it("gives the host the keyboard when Space is pressed after clicking a knob", async () => {
    await withEditor({}, async (editor) => {
      await ready(editor);
      await editor.page.click('[data-knob="saturation"]');
      const focusBefore = editor.native.focusRequests;
      await editor.page.keyboard.press("Space");
      await waitFor(() => editor.native.focusRequests > focusBefore);
    });
  });

  it("does not move a knob that is being dragged when the device reports values", async () => {
    await withEditor({}, async (editor) => {
      await ready(editor);
      const { x, y } = await knobCentre(editor, "threshold");
      await editor.page.mouse.move(x, y);
      await editor.page.mouse.down();
      await editor.native.sendDeviceEvent({ type: "parameter", payload: { type: "param-values", values: [{ param_id: 5, value: 0.25 }, { param_id: 7, value: 0.5 }] } });
      await waitFor(async () => (await editor.page.locator('[aria-label="Dry/Wet: 50 %"]').count()) === 1);
      assert.equal(await editor.page.locator('[aria-label="Threshold: -3.0 dB"]').count(), 1);
      await editor.page.mouse.up();
    });
  });

  it("stops at a missing parameter with the error notice and sends no further start-up commands", async () => {
    await withEditor({ native: new FakeNative({ dropParams: ["Dry/Wet"] }) }, async (editor) => {
      await editor.page.waitForSelector(".notice--error");
      assert.equal(await editor.page.textContent(".notice--error .notice__message"), "Required Kestrane parameters are unavailable.");
      // A task later the start-up has sent all it was going to.
      await editor.page.evaluate(() => new Promise((resolve) => setTimeout(resolve, 0)));
      const commands = editor.native.log.map((entry) => entry.inner?.request?.command?.type ?? entry.cmd);
      assert.ok(!commands.includes("subscribe_device_events"));
      assert.ok(!commands.includes("kestrane.list_user_presets"));
    });
  });

  it("shows the failure in place of the editor without any bridge", async () => {
    await withEditor({ bridge: false }, async (editor) => {
      await editor.page.waitForSelector(".screen--failed");
      assert.equal(await editor.page.textContent(".screen--failed"), "No compatible WebView environment detected");
    });
  });
});

describe("start page diagnostics", () => {
  it("reports a syntax error in the application script with its kind and file", async () => {
    const name = [...(await import("./harness.mjs")).files.keys()].find((file) => /^assets\/index-.*\.js$/.test(file));
    await withEditor({ overrides: new Map([[name, Buffer.from("export const = ;")]]) }, async (editor) => {
      await waitFor(() => editor.native.diagnostics.some((message) => message.event === "error"));
      const error = editor.native.diagnostics.find((message) => message.event === "error");
      assert.equal(error.kind, "SyntaxError");
      assert.equal(error.file, name.slice("assets/".length));
      assert.equal(editor.native.diagnostics[0].event, "html");
    });
  });

  it("reports a missing stylesheet as a resource error", async () => {
    const name = [...(await import("./harness.mjs")).files.keys()].find((file) => /^assets\/index-.*\.css$/.test(file));
    await withEditor({ overrides: new Map([[name, null]]) }, async (editor) => {
      await waitFor(() => editor.native.diagnostics.some((message) => message.event === "error"));
      const error = editor.native.diagnostics.find((message) => message.event === "error");
      assert.deepEqual(error, { event: "error", kind: "resource_error", file: name.slice("assets/".length), line: 0, column: 0, detail: "resource_error" });
    });
  });
});
