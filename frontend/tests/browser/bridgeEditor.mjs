// Opens the built editor page in a chromium window against a running plug-in's editor, through
// its browser bridge (bridgeNative.mjs). With an editor open and "enable_gui_bridge" on:
//
//   node tests/browser/bridgeEditor.mjs [connection-file.json]
//
// Without an argument the newest connection file of this user is used. KESTRANE_WEB_UI_ARCHIVE
// and KESTRANE_ZEV_SCRIPTS name the built archive and the framework's scripts (see harness.mjs).
import { readFileSync } from "node:fs";
import { newestConnection } from "./bridgeNative.mjs";
import { launch, openBridgedEditor } from "./harness.mjs";

const connection = process.argv[2] ? JSON.parse(readFileSync(process.argv[2], "utf8")) : newestConnection();
const browser = await launch({ headless: false });
const editor = await openBridgedEditor(browser, { url: connection.url, viewport: null });
console.log(`editor of ${connection.plugin_id} (pid ${connection.pid}) at ${editor.page.url()}; close the window to stop`);
await new Promise((resolve) => browser.on("disconnected", resolve));
await editor.close().catch(() => undefined);
