// Start-page diagnostics: reports the page's load stages and front-end errors to the native
// side with "kestrane.page_diagnostic". Runs inline before anything else and is written in
// plain old script (no modules, no recent syntax) so that it still works when the
// application bundle fails to load or to parse.
(function () {
  "use strict";
  if (window.__kestranePageDiagnostics) return;

  var reported = typeof WeakSet === "function" ? new WeakSet() : null;

  function send(message) {
    try {
      var result = window.invoke("kestrane.page_diagnostic", message);
      if (result && typeof result.then === "function") {
        result.then(undefined, function () {});
      }
    } catch (ignored) {
      // A failing diagnostic must never report itself again.
    }
  }

  // The file name of a script or resource address: "zev-plugin://localhost/assets/index-1a.js"
  // gives "index-1a.js"; a query or fragment is not part of it.
  function lastSegment(name) {
    if (typeof name !== "string" || name === "") return "";
    var segments = name.split(/[?#]/)[0].split("/");
    return segments[segments.length - 1] || "";
  }

  function isObject(value) {
    return value !== null && (typeof value === "object" || typeof value === "function");
  }

  function report(error, fileName, line, column, fallbackKind, detailText) {
    var hasError = error !== undefined && error !== null;
    if (hasError && isObject(error) && reported) {
      if (reported.has(error)) return;
      reported.add(error);
    }
    var stack = "";
    try {
      stack = hasError && error.stack ? String(error.stack) : "";
    } catch (ignored) {}
    var file = lastSegment(fileName);
    var lineNo = typeof line === "number" && isFinite(line) ? line : 0;
    var columnNo = typeof column === "number" && isFinite(column) ? column : 0;
    if (file === "" && stack !== "") {
      var match = /([A-Za-z0-9_.\-]+\.js):(\d+):(\d+)/.exec(stack);
      if (match) {
        file = match[1];
        lineNo = parseInt(match[2], 10);
        columnNo = parseInt(match[3], 10);
      }
    }
    var kind = fallbackKind;
    try {
      if (hasError && error.name) kind = String(error.name);
    } catch (ignored) {}
    var detail;
    if (hasError) {
      var text;
      try {
        text = String(error);
      } catch (ignored) {
        text = kind;
      }
      detail = text + "\n" + stack;
    } else {
      detail = detailText || fallbackKind;
    }
    send({ event: "error", kind: kind, file: file, line: lineNo || 0, column: columnNo || 0, detail: detail });
  }

  window.__kestranePageDiagnostics = {
    send: send,
    reportError: function (error) {
      report(error, "", 0, 0, "Error", "");
    },
  };

  window.addEventListener(
    "error",
    function (event) {
      // A script error carries its details; a resource that failed to load is a plain event
      // on its element.
      if (typeof ErrorEvent !== "undefined" && event instanceof ErrorEvent) {
        report(event.error, event.filename, event.lineno, event.colno, "Error", event.message);
        return;
      }
      var target = event && event.target;
      var source = "";
      if (target) source = target.src || target.href || "";
      report(undefined, source, 0, 0, "resource_error", "resource_error");
    },
    true
  );

  window.addEventListener("unhandledrejection", function (event) {
    report(event ? event.reason : undefined, "", 0, 0, "unhandled_rejection", "unhandled_rejection");
  });

  send({ event: "html" });
})();
