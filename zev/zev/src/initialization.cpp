/*
 * Holds the page's half of the bridge as script text and joins it into one string for injection.
 * The first script creates a table of callbacks under numeric ids, and the other two build on it:
 * channels register a lasting callback, while a call registers a pair, one for success and one for
 * failure. A call posts its command, both ids and its arguments as JSON through `window.ipc`, and
 * the native side answers by running `__ZEV_INTERNALS__.invoke[id]`. Channels and calls draw from
 * the same counter, so a channel made first takes id 0 and the next call takes 1 and 2.
 */
#include "zev/initialization.hpp"

namespace zev {

// The page-side half of the bridge. Plain ES2017 without private class fields: one parse
// error would leave the page without any of it. Each script returns at once when its work
// is already done, so the joined text may run twice in one page.

const std::string_view kBootstrapScript = R"js((function () {
  if (window.__ZEV_INTERNALS__) {
    return;
  }
  var nextCallbackId = 0;
  var internals = {
    callbacks: new Map(),
    channels: new Map(),
    transformCallback: function (callback, once) {
      var id = nextCallbackId;
      nextCallbackId += 1;
      internals.callbacks.set(id, { callback: callback, once: once === undefined ? false : once });
      return id;
    },
    runCallback: function (id, data) {
      var record = internals.callbacks.get(id);
      if (!record) {
        return;
      }
      record.callback(data);
      if (record.once) {
        internals.callbacks.delete(id);
      }
    }
  };
  window.__ZEV_INTERNALS__ = internals;
})();)js";

// A channel delivers messages by index, not by arrival. If index 1 comes while 0 is expected, it
// waits in `_pendingMessages`; when 0 arrives it is delivered, the expected index becomes 1, and
// `_drain` hands out the stored message too. The handler is read at delivery, so replacing
// `onmessage` affects messages still waiting. `fetchChannelData` picks its address from the user
// agent, throws on a failed status, returns an ArrayBuffer for an octet stream and parses other
// content as JSON.
const std::string_view kChannelScript = R"js((function () {
  var internals = window.__ZEV_INTERNALS__;
  if (!internals || internals.fetchChannelData) {
    return;
  }
  internals.fetchChannelData = async function (command, headers) {
    var url = navigator.userAgent.indexOf('Windows') !== -1
      ? 'http://zev-channel.localhost/fetch'
      : 'zev-channel://localhost/fetch';
    var response = await fetch(url, { method: 'GET', headers: headers });
    if (!response.ok) {
      throw new Error('HTTP error! status: ' + response.status);
    }
    var contentType = response.headers.get('content-type') || '';
    if (contentType.indexOf('application/octet-stream') !== -1) {
      return response.arrayBuffer();
    }
    return response.json();
  };
  class Channel {
    constructor(onmessage) {
      var channel = this;
      this._onmessage = onmessage;
      this._nextMessageIndex = 0;
      this._pendingMessages = [];
      this._messageEndIndex = undefined;
      this._alive = true;
      this.id = internals.transformCallback(function (raw) {
        channel._receive(raw);
      }, false);
      internals.channels.set(this.id, this);
    }
    set onmessage(handler) {
      this._onmessage = handler;
    }
    _deliver(message) {
      this._nextMessageIndex += 1;
      if (this._onmessage) {
        this._onmessage(message);
      }
    }
    _unregister() {
      internals.callbacks.delete(this.id);
      internals.channels.delete(this.id);
    }
    _drain() {
      while (this._pendingMessages[this._nextMessageIndex] !== undefined) {
        var index = this._nextMessageIndex;
        var message = this._pendingMessages[index];
        delete this._pendingMessages[index];
        this._deliver(message);
      }
      if (this._messageEndIndex !== undefined && this._nextMessageIndex >= this._messageEndIndex && !this._alive) {
        this._unregister();
      }
    }
    _receive(raw) {
      if (!raw) {
        return;
      }
      if (raw.end) {
        this._messageEndIndex = raw.index;
        this._drain();
        if (!this._alive) {
          this._unregister();
        }
        return;
      }
      if (!Object.prototype.hasOwnProperty.call(raw, 'message')) {
        return;
      }
      if (raw.index === this._nextMessageIndex) {
        this._deliver(raw.message);
        this._drain();
      } else {
        this._pendingMessages[raw.index] = raw.message;
      }
    }
    close() {
      if (this._alive) {
        this._alive = false;
        this._unregister();
      }
    }
    toIPC() {
      return '__CHANNEL__:' + this.id;
    }
  }
  window.Channel = Channel;
})();)js";

// The answer of a call settles its promise and forgets both of its ids, so the tables stay
// as small as the number of calls in flight.
const std::string_view kInvokeScript = R"js((function () {
  var internals = window.__ZEV_INTERNALS__;
  if (!internals || window.invoke) {
    return;
  }
  internals.invoke = Object.create(null);
  var queued = [];
  var waiting = false;
  function waitForIpc() {
    if ('ipc' in window) {
      var actions = queued;
      queued = [];
      for (var i = 0; i < actions.length; i += 1) {
        actions[i]();
      }
      return;
    }
    setTimeout(waitForIpc, 50);
  }
  window.invoke = function (cmd, args) {
    if (args === undefined) {
      args = {};
    }
    return new Promise(function (resolve, reject) {
      var callbackId;
      var errorId;
      function forget() {
        delete internals.invoke[callbackId];
        delete internals.invoke[errorId];
        internals.callbacks.delete(callbackId);
        internals.callbacks.delete(errorId);
      }
      function settle(value) {
        forget();
        resolve(value);
      }
      function fail(error) {
        forget();
        reject(error);
      }
      callbackId = internals.transformCallback(settle, true);
      errorId = internals.transformCallback(fail, true);
      internals.invoke[callbackId] = settle;
      internals.invoke[errorId] = fail;
      var message = { cmd: cmd, callback: callbackId, error: errorId, inner: args };
      var send = function () {
        window.ipc.postMessage(JSON.stringify(message));
      };
      if ('ipc' in window) {
        send();
      } else {
        queued.push(send);
        if (!waiting) {
          waiting = true;
          waitForIpc();
        }
      }
    });
  };
})();)js";

// The order matters: the channel and invoke scripts return at once if `__ZEV_INTERNALS__` is
// missing, so the bootstrap text has to come first.
std::string get_initialization_scripts(bool with_invoke) {
  std::string joined;
  // The extra 2 covers the two newlines put between three scripts; without the invoke script the
  // reservation is merely larger than needed.
  joined.reserve(kBootstrapScript.size() + kChannelScript.size() + kInvokeScript.size() + 2);
  joined += kBootstrapScript;
  joined += '\n';
  joined += kChannelScript;
  // Without this part the page still has `Channel` and `fetchChannelData`, but `window.invoke`
  // stays undefined. With it, calls made before `window.ipc` exists are queued, checked for every
  // 50 ms and then sent in the order they were made.
  if (with_invoke) {
    joined += '\n';
    joined += kInvokeScript;
  }
  return joined;
}

}  // namespace zev
