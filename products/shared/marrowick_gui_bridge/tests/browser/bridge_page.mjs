// Drives headless chromium against a running browser bridge: a page on a loopback origin
// connects with the token, invokes commands, receives a channel stream and changes a
// parameter; a wrong token and a page of another site are refused; a burst of requests that
// each take the bridge a tick's time is answered in full; a page that asks the test to close
// the editor sees the bridge's close frame. Prints one JSON line.
//
//   KESTRANE_FRONTEND=<frontend folder> node bridge_page.mjs ws://127.0.0.1:<port>/?token=<uuid>
import { createRequire } from "node:module";
import path from "node:path";

const require = createRequire(path.join(process.env.KESTRANE_FRONTEND, "package.json"));
const { chromium } = require("playwright-core");
const CHROMIUM = process.env.KESTRANE_CHROMIUM ?? "/usr/lib/chromium/chromium";
const url = process.argv[2];

const PAGE = `<!doctype html><meta charset="utf-8"><title>bridge test</title><script>
window.runBridge = (url) => new Promise((resolve) => {
  const out = { opened: false, replies: {}, channel: [], closeCode: null };
  const ws = new WebSocket(url);
  ws.onopen = () => {
    out.opened = true;
    ws.send(JSON.stringify({ id: 1, command: "get_plugin_info" }));
    ws.send(JSON.stringify({ id: 2, command: "subscribe_device_events", args: { channel: "__CHANNEL__:7" } }));
    ws.send(JSON.stringify([4, "focus_host_window", {}]));
  };
  ws.onmessage = (event) => {
    const message = JSON.parse(event.data);
    if ("channel" in message) {
      out.channel.push(message);
      if (out.channel.length === 3) ws.send(JSON.stringify({ id: 3, command: "set_param", args: { value: 0.75 } }));
    } else {
      out.replies[message.id] = message;
      if (message.id === 3) ws.close(1000);
    }
  };
  ws.onclose = (event) => { out.closeCode = event.code; resolve(out); };
});
window.runBurst = (url, count) => new Promise((resolve) => {
  const out = { answered: 0, inOrder: true, closeCode: null, reason: null };
  const ws = new WebSocket(url);
  ws.onopen = () => {
    for (let i = 0; i < count; i++) ws.send(JSON.stringify([i, "slow_command"]));
  };
  ws.onmessage = (event) => {
    const message = JSON.parse(event.data);
    if (message.id !== out.answered || !("result" in message)) out.inOrder = false;
    out.answered += 1;
    if (out.answered === count) ws.close(1000);
  };
  ws.onclose = (event) => { out.closeCode = event.code; out.reason = event.reason; resolve(out); };
});
window.runEditorClosing = (url) => new Promise((resolve) => {
  const ws = new WebSocket(url);
  ws.onopen = () => ws.send(JSON.stringify({ id: 1, command: "close_editor" }));
  ws.onclose = (event) => resolve({ closeCode: event.code, reason: event.reason, wasClean: event.wasClean });
});
</script>`;

// Each scenario gets at most this long, so that a bridge that stops answering fails the test
// with what it did instead of hanging it.
const SCENARIO_MS = 30000;

function run(page, name, url, ...args) {
  return Promise.race([
    page.evaluate(([fn, u, rest]) => window[fn](u, ...rest), [name, url, args]),
    new Promise((resolve) => setTimeout(() => resolve({ timedOut: name }), SCENARIO_MS)),
  ]);
}

async function open(browser, origin) {
  const context = await browser.newContext();
  const page = await context.newPage();
  const consoleLines = [];
  page.on("console", (message) => consoleLines.push(message.text()));
  await page.route(`${origin}/**`, (route) => route.fulfill({ status: 200, contentType: "text/html", body: PAGE }));
  await page.goto(`${origin}/bridge.html`);
  return { page, consoleLines, close: () => context.close() };
}

// The browser's own local-network checks are switched off so that the bridge's refusal is
// what the test sees.
const browser = await chromium.launch({
  executablePath: CHROMIUM,
  headless: true,
  args: ["--no-sandbox", "--disable-gpu", "--disable-features=LocalNetworkAccessChecks,PrivateNetworkAccessChecks"],
});
const result = {};
try {
  const wrong = await open(browser, "http://127.0.0.1:9");
  const badUrl = url.replace(/token=.*/, "token=00000000-0000-4000-8000-000000000000");
  result.wrongToken = await run(wrong.page, "runBridge", badUrl);
  result.wrongToken.refused403 = wrong.consoleLines.some((line) => line.includes("403"));
  await wrong.close();

  const elsewhere = await open(browser, "http://evil.example");
  result.otherOrigin = await run(elsewhere.page, "runBridge", url);
  result.otherOrigin.refused403 = elsewhere.consoleLines.some((line) => line.includes("403"));
  await elsewhere.close();

  const good = await open(browser, "http://127.0.0.1:9");
  result.good = await run(good.page, "runBridge", url);
  result.good.console = good.consoleLines;
  result.burst = await run(good.page, "runBurst", url, 150);
  result.closing = await run(good.page, "runEditorClosing", url);
  await good.close();
} finally {
  await browser.close();
}
console.log(JSON.stringify(result));
