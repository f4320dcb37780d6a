// The built plug-in with its editor open in the test host under a private Xvfb, with the browser
// bridge switched on in a settings folder of its own: what a browser test needs to drive the
// real editor through the bridge (tests/browser/bridgeNative.mjs).
import { spawn } from "node:child_process";
import { existsSync, mkdirSync, mkdtempSync, readdirSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import os from "node:os";
import path from "node:path";
import { defaultConnectionDir } from "../browser/bridgeNative.mjs";
import { waitFor } from "../browser/harness.mjs";

const HOST = process.env.KESTRANE_CLAP_TEST_HOST;
const BUNDLE = process.env.KESTRANE_BUNDLE;
if (!HOST || !BUNDLE) throw new Error("KESTRANE_CLAP_TEST_HOST and KESTRANE_BUNDLE name the test host and the built bundle");

// Why the real editor cannot run here, or false.
export function unavailable() {
  const onPath = (program) => (process.env.PATH ?? "").split(path.delimiter).some((dir) => existsSync(path.join(dir, program)));
  return onPath("Xvfb") ? false : "Xvfb is not installed";
}

// Starts Xvfb on a display it picks itself; resolves with {display, stop}.
export function startXvfb() {
  const xvfb = spawn("Xvfb", ["-displayfd", "3", "-screen", "0", "1600x900x24", "-nolisten", "tcp", "-noreset"], {
    stdio: ["ignore", "ignore", "pipe", "pipe"],
  });
  let errors = "";
  xvfb.stderr.on("data", (chunk) => (errors += chunk));
  return new Promise((resolve, reject) => {
    let number = "";
    xvfb.stdio[3].on("data", (chunk) => {
      number += chunk;
      if (number.includes("\n")) resolve({ display: `:${number.trim()}`, stop: () => stopProcess(xvfb) });
    });
    xvfb.on("error", reject);
    xvfb.on("exit", (code) => reject(new Error(`Xvfb ended (${code}) before it reported a display: ${errors}`)));
  });
}

// Removes the editor's folder. The web-view helper's engine processes end on their own once the
// host has gone and may still write their caches for a while on a loaded machine: the removal
// is tried again for up to 20 s, and a folder that still cannot go is reported, not fatal.
async function removeFolder(folder) {
  const end = Date.now() + 20000;
  for (;;) {
    try {
      rmSync(folder, { recursive: true, force: true });
      return;
    } catch (error) {
      if (Date.now() > end) {
        console.log(`# could not remove ${folder}: ${error.message}`);
        return;
      }
      await new Promise((resolve) => setTimeout(resolve, 200));
    }
  }
}

function stopProcess(child) {
  if (child.exitCode !== null || child.signalCode !== null) return Promise.resolve();
  return new Promise((resolve) => {
    child.once("exit", resolve);
    child.kill("SIGTERM");
  });
}

// Opens the editor for `seconds` (`args` are further options of the host's editor mode) on the
// display of `xvfb` (else on an Xvfb of its own) and waits until its bridge has published the
// connection file. `stop` ends the host if it still runs.
export async function startEditor({ seconds, args = [], xvfb }) {
  const root = mkdtempSync(path.join(os.tmpdir(), "kestrane-bridge-"));
  const home = path.join(root, "home");
  const settingsDir = path.join(root, "config", "Marrowick", "Kestrane");
  const tmp = path.join(root, "tmp");
  mkdirSync(settingsDir, { recursive: true });
  mkdirSync(tmp);
  // The developer switch, a consent already given so that no first-run prompt covers the editor,
  // and the controls shown.
  writeFileSync(
    path.join(settingsDir, "settings.json"),
    JSON.stringify({
      schema_version: 5,
      controls_visibility: "open",
      diagnostics: { crash_reporting_consent: false },
      enable_gui_bridge: true,
    }),
  );
  const ownXvfb = xvfb ? null : await startXvfb();
  const display = (xvfb ?? ownXvfb).display;
  const host = spawn(HOST, ["editor", BUNDLE, "--size", "960x480", "--seconds", String(seconds), "--print-params", ...args], {
    env: {
      ...process.env,
      DISPLAY: display,
      HOME: home,
      TMPDIR: tmp,
      XDG_CACHE_HOME: path.join(root, "cache"),
      XDG_CONFIG_HOME: path.join(root, "config"),
      XDG_DATA_HOME: path.join(root, "data"),
      TESK_LOG_DIR: path.join(root, "logs"),
      KESTRANE_SENTRY: "0",
    },
    stdio: ["ignore", "pipe", "pipe"],
  });
  let out = "";
  let err = "";
  host.stdout.on("data", (chunk) => (out += chunk));
  host.stderr.on("data", (chunk) => (err += chunk));
  const exited = new Promise((resolve) => host.once("exit", (code, signal) => resolve({ code, signal })));

  const connections = defaultConnectionDir(tmp);
  const editor = {
    root,
    // The folder of its bridge's connection files.
    connectionDir: connections,
    settingsFile: path.join(settingsDir, "settings.json"),
    presetsFile: path.join(settingsDir, "user_presets.json"),
    // Resolves with {code, signal, out, err} once the host has closed the editor and ended.
    async finished() {
      const ending = await exited;
      return { ...ending, out, err };
    },
    async stop() {
      await stopProcess(host);
      await ownXvfb?.stop();
      await removeFolder(root);
    },
  };
  try {
    const file = await waitFor(() => existsSync(connections) && readdirSync(connections).find((name) => name.endsWith(".json")), {
      timeout: 30000,
    });
    editor.connection = JSON.parse(readFileSync(path.join(connections, file), "utf8"));
  } catch (error) {
    await editor.stop();
    throw new Error(`the editor's bridge did not start: ${error.message}\n${out}\n${err}`);
  }
  return editor;
}

export function readJson(file) {
  try {
    return JSON.parse(readFileSync(file, "utf8"));
  } catch {
    return null;
  }
}
