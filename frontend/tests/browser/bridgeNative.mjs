// A test tool: the editor page in an ordinary browser, driving a running plug-in through its
// browser bridge (the developer switch "enable_gui_bridge" in the settings file).
//
// The page only knows the globals the plug-in's web view injects. This script gives it the
// framework's own injected scripts (`__ZEV_INTERNALS__`, `invoke`, `Channel`) over a
// `window.ipc` that carries each invoke message to the bridge's WebSocket instead of the web
// view: {cmd, callback, error, inner} leaves as {id: callback, command: cmd, args: inner}; a
// reply {id, result} or {id, error} settles the call as the web view's answer script does, and
// a channel message {channel, message} reaches the page's channel with its running index.
//
// The page learns what the socket does (src/bridge/browserConnection.ts): the state is kept in
// `window.__kestraneBridge.status` and each change is announced with a "kestrane-bridge" event
// ({state: "connecting" | "open"} or {state: "waiting", code, reason, retryMs}); the page says
// in the user's language why it is not connected. Whenever the socket closes or cannot open,
// the script tries again after a pause that grows from 250 ms to 2 s, asking the tool first for
// the bridge's URL (`window.__kestraneBridgeLocate`, when the tool gives one: an editor that
// closes and opens again listens at a new port with a new token). A page that was turned away
// because another browser is connected (close code 4001) gets in when that one leaves and sends
// every call that is still unanswered; a rejected connection never runs a command. A page whose
// connection ended fails its unanswered calls where it sees them and, once it is connected
// again, loads anew against the editor (its subscriptions ended with the connection).
//
// Developers open the page against a running editor with bridgeEditor.mjs.
import { readdirSync, readFileSync, statSync } from "node:fs";
import os from "node:os";
import path from "node:path";

// The page-side half, run before any script of the page. `__kestraneBridge` also tells a test
// what the socket did ({open, closes: [{code, reason, at}], status}).
function shim(url) {
  var FIRST_PAUSE_MS = 250;
  var LONGEST_PAUSE_MS = 2000;
  // The pause carries over a reload, so that a page whose start-up ends its connection does not
  // reload at once again; it starts anew once a connection has lasted.
  var LASTED_MS = 10000;
  var PAUSE_KEY = "kestraneBridgePause";
  var pending = new Map(); // call id -> {text, error id}
  var indexes = new Map(); // channel -> index of its next message
  var state = { open: false, closes: [], status: { state: "connecting" } };
  var socket = null;
  var wasOpen = false;
  var pause = Number(sessionStorage.getItem(PAUSE_KEY)) || FIRST_PAUSE_MS;
  window.__kestraneBridge = state;

  function announce(status) {
    state.status = status;
    window.dispatchEvent(new CustomEvent("kestrane-bridge", { detail: status }));
  }

  function locate() {
    var ask = window.__kestraneBridgeLocate;
    if (typeof ask !== "function") return Promise.resolve(url);
    return Promise.resolve(ask()).then(
      function (found) {
        if (typeof found === "string" && found !== "") url = found;
        return url;
      },
      function () {
        return url;
      },
    );
  }

  function connect() {
    locate().then(open);
  }

  function open(target) {
    var opened = 0;
    var openedBefore = wasOpen;
    var shown = 0;
    socket = new WebSocket(target);
    socket.onopen = function () {
      opened = Date.now();
      state.open = true;
      if (wasOpen) {
        // The editor is back: the page starts anew against it.
        socket.onclose = function () {
          location.reload();
        };
        socket.close(1000, "reloading");
        return;
      }
      wasOpen = true;
      // A browser turned away sees its socket open and closed again at once (4001): the page
      // hears of the connection once it has lasted a moment.
      shown = setTimeout(function () {
        announce({ state: "open" });
      }, 200);
      pending.forEach(function (call) {
        socket.send(call.text);
      });
    };
    socket.onmessage = function (event) {
      var message = JSON.parse(event.data);
      var internals = window.__ZEV_INTERNALS__;
      if (Object.prototype.hasOwnProperty.call(message, "channel")) {
        var index = indexes.get(message.channel) || 0;
        indexes.set(message.channel, index + 1);
        internals.runCallback(message.channel, { message: message.message, index: index });
        return;
      }
      var call = pending.get(message.id);
      if (!call) return;
      pending.delete(message.id);
      if (Object.prototype.hasOwnProperty.call(message, "error")) {
        internals.invoke[call.error](new Error(String(message.error)));
      } else {
        internals.invoke[message.id](message.result === undefined ? null : message.result);
      }
    };
    socket.onclose = function (event) {
      clearTimeout(shown);
      state.open = false;
      state.closes.push({ code: event.code, reason: event.reason, at: Date.now() });
      if (opened && Date.now() - opened >= LASTED_MS) pause = FIRST_PAUSE_MS;
      if (event.code === 4001) {
        // Turned away: it never was this page's connection, and its calls never ran.
        wasOpen = openedBefore;
      } else {
        // Gone: every call still waiting fails where the page sees it.
        var internals = window.__ZEV_INTERNALS__;
        pending.forEach(function (call) {
          internals.invoke[call.error](new Error("GUI browser bridge closed (" + event.code + ")"));
        });
        pending.clear();
      }
      announce({ state: "waiting", code: event.code, reason: event.reason, retryMs: pause });
      setTimeout(connect, pause);
      pause = Math.min(pause * 2, LONGEST_PAUSE_MS);
      sessionStorage.setItem(PAUSE_KEY, String(pause));
    };
  }

  Object.defineProperty(window, "ipc", {
    value: Object.freeze({
      postMessage: function (text) {
        var message = JSON.parse(String(text));
        var wire = JSON.stringify({ id: message.callback, command: message.cmd, args: message.inner });
        pending.set(message.callback, { text: wire, error: message.error });
        if (state.open) socket.send(wire);
      },
    }),
  });
  connect();
}

// The init script for a page: the shim for `url`, then the framework's scripts.
export function bridgeNativeScript(url, zevScripts) {
  return `(${shim.toString()})(${JSON.stringify(url)});\n${zevScripts}`;
}

// The newest connection file of this user's bridges, read.
export function newestConnection(dir = defaultConnectionDir()) {
  const files = readdirSync(dir)
    .filter((name) => name.endsWith(".json"))
    .map((name) => path.join(dir, name))
    .sort((a, b) => statSync(b).mtimeMs - statSync(a).mtimeMs);
  if (files.length === 0) throw new Error(`no connection file in ${dir}: is an editor open with "enable_gui_bridge" on?`);
  return JSON.parse(readFileSync(files[0], "utf8"));
}

export function defaultConnectionDir(tmp = process.env.TMPDIR || "/tmp") {
  return path.join(tmp, `marrowick-${os.userInfo().uid}`, "marrowick_gui_bridge");
}

// The URL of the newest bridge of the editor `connection` named (the same process and plug-in
// id), or of `connection` itself when there is none: an editor that closes and opens again
// listens at a new port with a new token.
export function currentUrl(connection, dir = defaultConnectionDir()) {
  try {
    const found = readdirSync(dir)
      .filter((name) => name.startsWith(`${connection.pid}-`) && name.endsWith(".json"))
      .map((name) => path.join(dir, name))
      .sort((a, b) => statSync(b).mtimeMs - statSync(a).mtimeMs)
      .map((file) => JSON.parse(readFileSync(file, "utf8")))
      .find((info) => info.plugin_id === connection.plugin_id);
    return found?.url ?? connection.url;
  } catch {
    return connection.url;
  }
}
