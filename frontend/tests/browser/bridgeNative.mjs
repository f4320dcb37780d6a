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
// A browser the bridge turns away because another one is still connected (close code 4001,
// e.g. while a reloaded page's old socket is being closed) connects again and sends every call
// that is still unanswered; a rejected connection never runs a command.
//
// Developers open the page against a running editor with bridgeEditor.mjs.
import { readdirSync, readFileSync, statSync } from "node:fs";
import os from "node:os";
import path from "node:path";

// The page-side half, run before any script of the page. `__kestraneBridge` tells a test what
// the socket did ({open, closes: [{code, reason}]}).
function shim(url) {
  var pending = new Map(); // call id -> {text, error id}
  var indexes = new Map(); // channel -> index of its next message
  var state = { open: false, closes: [] };
  var socket = null;
  window.__kestraneBridge = state;

  function connect() {
    socket = new WebSocket(url);
    socket.onopen = function () {
      state.open = true;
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
      state.open = false;
      state.closes.push({ code: event.code, reason: event.reason });
      if (event.code === 4001) {
        setTimeout(connect, 100);
        return;
      }
      // Gone for good: every call still waiting fails where the page sees it.
      var internals = window.__ZEV_INTERNALS__;
      pending.forEach(function (call) {
        internals.invoke[call.error](new Error("GUI browser bridge closed (" + event.code + ")"));
      });
      pending.clear();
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
