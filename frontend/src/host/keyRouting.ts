// Keeps the host's keyboard shortcuts working while the editor is on screen: focus goes back
// to the host window whenever the user leaves text entry, while input-method composition and
// the Enter that confirms a field stay inside the page. While a modal dialog or panel is open
// the page keeps the keyboard: its keys never reach the host, and Space presses the focused
// button or segment there as in any dialog (elsewhere Space is the host's).
import type { FrontendRuntime } from "../bridge/frontendRuntime";
import { isEditable } from "./editable";
import { modalOpen } from "./modalFocus";

export interface HostKeyRouting {
  restoreHostFocus(target?: EventTarget | null): void;
  dispose(): void;
}

let installed: HostKeyRouting | null = null;

// Where the page keeps the keyboard: text entry, an open list or menu drawn by the page (it is
// worked with the arrow keys, as a native select's popup is), and any open modal.
function keepsKeyboard(target: EventTarget | null | undefined): boolean {
  if (isEditable(target) || modalOpen()) return true;
  const element = target as Element | null | undefined;
  return typeof element?.closest === "function" && element.closest('[role="listbox"], [role="menu"]') !== null;
}

// A select element, or the button of a list or menu drawn by the page: releasing the pointer on
// it opens its list, which takes the keyboard.
function opensList(target: EventTarget | null): boolean {
  const element = target as Element | null;
  return typeof element?.closest === "function" && element.closest('select, [aria-haspopup="listbox"], [aria-haspopup="menu"]') !== null;
}

// Gives the keyboard back to the host unless text entry, an open list or menu, or a modal has
// it. Exported for dialogs, fields, menus and the resize grip, which call it when they close.
export function restoreHostFocus(target?: EventTarget | null): void {
  installed?.restoreHostFocus(target);
}

function keyId(event: KeyboardEvent): string {
  return event.code || event.key;
}

export function installHostKeyRouting(runtime: Pick<FrontendRuntime, "focusHostWindow">, win: Window = window): HostKeyRouting {
  if (installed) throw new Error("Host key routing is already installed");
  const doc = win.document;
  let composing = false;
  const swallowed = new Set<string>();
  const consumedEnter = new Set<string>();

  // One hand-back until the page has the keyboard again (a press, a key or focus reaches it).
  // Leaving a field asks twice (the field's close and its focus leaving); a second request,
  // still on its way when the user clicks into the page again, would take the keyboard from
  // what that click opened.
  let handedBack = false;
  const restore = (target?: EventTarget | null): void => {
    if (keepsKeyboard(target ?? null) || keepsKeyboard(doc.activeElement)) return;
    win.setTimeout(() => {
      if (handedBack || keepsKeyboard(doc.activeElement)) return;
      handedBack = true;
      runtime.focusHostWindow().catch(() => undefined);
    }, 0);
  };
  const onKeyboardBack = () => {
    handedBack = false;
  };

  const stop = (event: Event) => {
    event.stopImmediatePropagation();
    event.stopPropagation();
  };

  // 1. Composition guard.
  const onCompositionStart = () => {
    composing = true;
  };
  const onCompositionEnd = () => {
    composing = false;
  };
  const onKeyDownGuard = (event: KeyboardEvent) => {
    if (composing || event.isComposing || event.keyCode === 229) {
      swallowed.add(keyId(event));
      stop(event);
    }
  };
  const onKeyPressGuard = (event: KeyboardEvent) => {
    if (composing || event.isComposing || swallowed.has(keyId(event))) stop(event);
  };
  const onKeyUpGuard = (event: KeyboardEvent) => {
    const id = keyId(event);
    if (composing || event.isComposing || swallowed.has(id)) {
      swallowed.delete(id);
      stop(event);
    }
  };
  const onWindowBlur = () => {
    composing = false;
    swallowed.clear();
    consumedEnter.clear();
  };

  // 2. Pointer release anywhere.
  const onPointerUp = (event: PointerEvent) => {
    if (opensList(event.target)) return;
    restore(event.target);
  };

  // 3. A control's value changed.
  const onChange = (event: Event) => {
    if (!isEditable(event.target)) restore(event.target);
  };

  // 4. Focus leaving text entry.
  const onFocusOut = (event: FocusEvent) => {
    if (!isEditable(event.target)) return;
    if (isEditable(event.relatedTarget)) return;
    win.setTimeout(() => {
      if (doc.hasFocus()) restore();
    }, 0);
  };

  // 5. Space outside text entry and outside what keeps the keyboard; 6. Enter inside text entry.
  const onKeyDown = (event: KeyboardEvent) => {
    if (event.key === "Enter" && isEditable(event.target)) {
      if (composing || event.isComposing) return;
      consumedEnter.add(keyId(event));
      event.preventDefault();
      event.stopPropagation();
      return;
    }
    if ((event.key === " " || event.code === "Space") && !event.defaultPrevented && !keepsKeyboard(event.target)) {
      event.preventDefault();
      restore(event.target);
    }
  };
  const onKeyPress = (event: KeyboardEvent) => {
    if (event.key === "Enter" && isEditable(event.target) && !(composing || event.isComposing)) {
      event.preventDefault();
      event.stopPropagation();
    }
  };
  const onKeyUpCapture = (event: KeyboardEvent) => {
    if (event.key === "Enter" && consumedEnter.delete(keyId(event))) stop(event);
  };

  win.addEventListener("compositionstart", onCompositionStart, true);
  win.addEventListener("compositionend", onCompositionEnd, true);
  win.addEventListener("keydown", onKeyDownGuard, true);
  win.addEventListener("keypress", onKeyPressGuard, true);
  win.addEventListener("keyup", onKeyUpGuard, true);
  win.addEventListener("blur", onWindowBlur);
  win.addEventListener("focus", onKeyboardBack);
  doc.addEventListener("pointerdown", onKeyboardBack, true);
  doc.addEventListener("keydown", onKeyboardBack, true);
  doc.addEventListener("pointerup", onPointerUp, true);
  doc.addEventListener("change", onChange, true);
  doc.addEventListener("focusout", onFocusOut, true);
  doc.addEventListener("keydown", onKeyDown);
  doc.addEventListener("keypress", onKeyPress);
  doc.addEventListener("keyup", onKeyUpCapture, true);

  const routing: HostKeyRouting = {
    restoreHostFocus: restore,
    dispose() {
      win.removeEventListener("compositionstart", onCompositionStart, true);
      win.removeEventListener("compositionend", onCompositionEnd, true);
      win.removeEventListener("keydown", onKeyDownGuard, true);
      win.removeEventListener("keypress", onKeyPressGuard, true);
      win.removeEventListener("keyup", onKeyUpGuard, true);
      win.removeEventListener("blur", onWindowBlur);
      win.removeEventListener("focus", onKeyboardBack);
      doc.removeEventListener("pointerdown", onKeyboardBack, true);
      doc.removeEventListener("keydown", onKeyboardBack, true);
      doc.removeEventListener("pointerup", onPointerUp, true);
      doc.removeEventListener("change", onChange, true);
      doc.removeEventListener("focusout", onFocusOut, true);
      doc.removeEventListener("keydown", onKeyDown);
      doc.removeEventListener("keypress", onKeyPress);
      doc.removeEventListener("keyup", onKeyUpCapture, true);
      if (installed === routing) installed = null;
    },
  };
  installed = routing;
  return routing;
}
