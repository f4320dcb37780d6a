// Opens the built editor page in a chromium window against a running plug-in's editor, through
// its browser bridge (bridgeNative.mjs). With an editor open and "enable_gui_bridge" on:
//
//   node tests/browser/bridgeEditor.mjs [connection-file.json]
//
// Without an argument the newest connection file of this user is used. KESTRANE_WEB_UI_ARCHIVE
// and KESTRANE_ZEV_SCRIPTS name the built archive and the framework's scripts (see harness.mjs).
import { readFileSync } from "node:fs";
import { currentUrl, newestConnection } from "./bridgeNative.mjs";
import { launch, openBridgedEditor } from "./harness.mjs";

const connection = process.argv[2] ? JSON.parse(readFileSync(process.argv[2], "utf8")) : newestConnection();
const browser = await launch({ headless: false });
// An editor closed and opened again in the same host is found again by its process and plug-in id.
const editor = await openBridgedEditor(browser, { url: connection.url, locate: () => currentUrl(connection), viewport: null });
console.log(`editor of ${connection.plugin_id} (pid ${connection.pid}) at ${editor.page.url()}; close the window to stop`);
await new Promise((resolve) => browser.on("disconnected", resolve));
await editor.close().catch(() => undefined);
