// An editor at rest costs nothing: with silent audio playing, once the page has settled it
// draws nothing, changes nothing in its document and asks the plug-in for telemetry only with
// a poll that waits for a change (the plug-in answers it when something the page shows
// changes; here it never does). With loud audio and the parameters unchanged, only what moves
// is drawn: the plot's canvas stays as it is while its input-peak marker follows the signal.
import assert from "node:assert/strict";
import { after, before, describe, it } from "node:test";
import { FakeNative } from "./fakeNative.mjs";
import { LoudNative } from "./loudNative.mjs";
import { framesDrawn, launch, openEditor, waitFor } from "./harness.mjs";

let browser;
before(async () => {
  browser = await launch();
});
after(async () => {
  await browser?.close();
});

// Silent audio: every level and clip-trace bucket at the floor. A poll that waits is held.
class SilentNative extends FakeNative {
  constructor() {
    super();
    this.waiting = 0;
  }

  handle(cmd, args) {
    const command = args?.request?.command;
    if (cmd === "execute_device_command" && command?.type === "kestrane.get_telemetry" && command.quiet_db !== undefined) {
      this.waiting += 1;
      return new Promise(() => {});
    }
    return super.handle(cmd, args);
  }

  frame() {
    const seq = this.telemetrySeq;
    const level = { peak_db: -120, rms_db: -120, max_peak_db: -120, max_rms_db: -120, over_dbfs: false };
    const buckets = () => Array.from({ length: 4 }, (_, i) => ({ bucket_index: seq * 4 + i, original_db: -120 }));
    return {
      seq,
      sample_rate: 48000,
      processing: { state: "active", session_id: 1 },
      input: { ...level, channels: [{ name: "L", ...level }, { name: "R", ...level }] },
      output: { ...level, channels: [{ name: "L", ...level }, { name: "R", ...level }] },
      clip_trace: { bucket_hz: 120, channels: [buckets(), buckets()] },
      curve_params: { saturation_db: 0, threshold_db: -3 },
      curve_marker: { input_peak_db: -120 },
    };
  }
}

// The page's fonts have loaded and what they changed is drawn: a loaded font repaints the
// canvases, as it should (on a loaded machine the fonts can come late).
async function settled(page) {
  await page.evaluate(() => document.fonts.ready);
  await framesDrawn(page);
}

const polls = (native) => native.log.filter((entry) => entry.inner?.request?.command?.type === "kestrane.get_telemetry");

// Loud audio whose input peak jumps between two levels four times a second, so that the marker
// jumps up and falls back over several of the page's drawings whatever frames they show (a
// level that changed with every frame could be drawn only ever at its higher one).
class PulsingNative extends LoudNative {
  frame() {
    const frame = super.frame();
    frame.curve_marker = { input_peak_db: Math.floor(Date.now() / 250) % 2 === 0 ? -3 : -15 };
    return frame;
  }
}

describe("editor at rest", () => {
  it("draws nothing and waits for a change once silent audio has settled", async () => {
    const editor = await openEditor(browser, { native: new SilentNative() });
    try {
      const { page, native } = editor;
      await page.waitForSelector(".waveform__legend");
      await waitFor(() => native.waiting > 0, { timeout: 10000 });
      await settled(page);
      const waitingPoll = polls(native).at(-1).inner.request.command;
      assert.equal(waitingPoll.quiet_db, -72);
      assert.equal(waitingPoll.after, native.telemetrySeq);
      // From now on: count canvas drawing, animation frames and document changes.
      await page.evaluate(() => {
        const counts = (window.__restCounts = { draws: 0, frames: 0, mutations: 0 });
        const context = CanvasRenderingContext2D.prototype;
        for (const name of ["clearRect", "fillRect", "fill", "stroke", "fillText", "drawImage"]) {
          const original = context[name];
          context[name] = function (...args) {
            counts.draws += 1;
            return original.apply(this, args);
          };
        }
        const request = window.requestAnimationFrame.bind(window);
        window.requestAnimationFrame = (callback) =>
          request((time) => {
            counts.frames += 1;
            callback(time);
          });
        new MutationObserver((records) => (counts.mutations += records.length)).observe(document.body, {
          subtree: true,
          childList: true,
          attributes: true,
          characterData: true,
        });
      });
      const pollsBefore = polls(native).length;
      await page.waitForTimeout(1500);
      assert.deepEqual(await page.evaluate(() => window.__restCounts), { draws: 0, frames: 0, mutations: 0 });
      assert.equal(polls(native).length, pollsBefore, "no poll after the waiting one");
      assert.deepEqual(editor.consoleErrors, []);
    } finally {
      await editor.close();
    }
  });
  it("draws nothing on the plot's canvas while only its input-peak marker moves", async () => {
    const editor = await openEditor(browser, { native: new PulsingNative() });
    try {
      const { page } = editor;
      await page.waitForSelector(".waveform__legend");
      await waitFor(() => page.evaluate(() => document.querySelector(".function-plot__marker").style.display === "block"));
      await settled(page);
      // From now on: the plot canvas's own drawing calls, and the marker's moves.
      await page.evaluate(() => {
        const counts = (window.__plotCounts = { draws: 0, moves: 0 });
        const context = document.querySelector(".function-plot canvas").getContext("2d");
        for (const name of ["clearRect", "fillRect", "fill", "stroke", "fillText", "drawImage"]) {
          const original = context[name].bind(context);
          context[name] = (...args) => {
            counts.draws += 1;
            return original(...args);
          };
        }
        const marker = document.querySelector(".function-plot__marker");
        new MutationObserver(() => (counts.moves += 1)).observe(marker, { attributes: true, attributeFilter: ["style"] });

      });
      await waitFor(() => page.evaluate(() => window.__plotCounts.moves >= 20), { timeout: 15000 });
      assert.equal(await page.evaluate(() => window.__plotCounts.draws), 0, "the plot was drawn again though only its marker moved");
      assert.deepEqual(editor.consoleErrors, []);
    } finally {
      await editor.close();
    }
  });
});
