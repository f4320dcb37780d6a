// Opens and scrolls to the FAQ entry named by the address's fragment, on load and whenever
// the fragment changes. A fragment alone would not open a closed details element.
(function () {
  "use strict";
  function reveal() {
    var id = decodeURIComponent((window.location.hash || "").replace(/^#/, ""));
    if (!id) return;
    var target = document.getElementById(id);
    if (!target) return;
    var details = target.closest ? target.closest("details") : null;
    if (details) details.open = true;
    target.scrollIntoView({ block: "start", behavior: "instant" });
  }
  if (document.readyState === "loading") {
    document.addEventListener("DOMContentLoaded", reveal);
  } else {
    reveal();
  }
  // Fonts and the diagram arriving later move the text: land on the entry again once they are
  // in, unless the reader has started to scroll or click meanwhile.
  var readerMoved = false;
  ["wheel", "keydown", "pointerdown", "touchstart"].forEach(function (type) {
    window.addEventListener(type, function () {
      readerMoved = true;
    }, { capture: true, passive: true });
  });
  function settle() {
    if (!readerMoved) reveal();
  }
  window.addEventListener("load", settle);
  if (document.fonts && document.fonts.ready) document.fonts.ready.then(settle);
  window.addEventListener("hashchange", reveal);
})();
