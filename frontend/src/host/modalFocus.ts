// Modal dialogs and panels: while one is open it holds the page's keyboard and focus.
//
// Opening one moves focus into it (an element marked `data-autofocus`, else its first heading,
// else the dialog itself); Tab and Shift+Tab cycle through its controls; Escape (outside
// input-method composition) goes to the top modal alone; everything outside it is inert (not
// reachable, not operable), except what is marked `data-modal-exempt` (the notices); closing it
// gives focus back to the control that opened it. A control that goes away while it has focus
// (the actions of a deleted preset) leaves focus in the dialog. One page-wide stack holds the open modals, so
// a dialog opened from a panel lies above it and hands focus back to it. Host key routing asks
// `modalOpen` and leaves the keyboard with the page while any modal is open.
//
//     const modal = openModal(dialogElement, { onEscape: close });
//     modal.update({ onEscape: closeNestedView });  // read at the moment Escape arrives
//     modal.close();                                   // when the dialog goes

export interface ModalOptions {
  // Called for Escape while this modal is the top one; without it Escape does nothing.
  onEscape?: () => void;
}

export interface ModalHandle {
  update(options: ModalOptions): void;
  close(): void;
}

interface Modal {
  root: HTMLElement;
  opener: HTMLElement | null;
  options: ModalOptions;
}

const EXEMPT = "[data-modal-exempt]";
const FOCUSABLE =
  'a[href], button:not(:disabled), input:not(:disabled):not([type="hidden"]), select:not(:disabled), textarea:not(:disabled), [contenteditable="true"], [tabindex]';

const stack: Modal[] = [];
// The elements this module made inert, so that it takes back exactly those.
const inerted: Element[] = [];
let listening: Window | null = null;
let watcher: MutationObserver | null = null;

// Tab, also with Shift: the web view's engine names Shift+Tab (the ISO_Left_Tab key) "Unidentified".
export function isTabKey(event: KeyboardEvent): boolean {
  return event.key === "Tab" || event.keyCode === 9;
}

export function modalOpen(): boolean {
  return stack.length > 0;
}

function shown(element: HTMLElement): boolean {
  return element.getClientRects().length > 0 && getComputedStyle(element).visibility !== "hidden";
}

// The Tab stops of `root` in document order.
export function tabStops(root: HTMLElement): HTMLElement[] {
  return [...root.querySelectorAll<HTMLElement>(FOCUSABLE)].filter(
    (element) => element.tabIndex >= 0 && element.closest("[inert]") === null && shown(element),
  );
}

// The stop Tab (or Shift+Tab) moves to from `current`, wrapping at both ends. From an element
// that is no stop itself (a focused title, a list, the page) it is the next stop after it in
// document order (the last one before it), or the first (last) one.
export function nextStop(stops: readonly HTMLElement[], current: Element | null, backwards: boolean): HTMLElement | null {
  if (stops.length === 0) return null;
  const index = current ? stops.indexOf(current as HTMLElement) : -1;
  if (index >= 0) return stops[(index + (backwards ? stops.length - 1 : 1)) % stops.length]!;
  if (current) {
    const follows = (stop: HTMLElement) => (current.compareDocumentPosition(stop) & Node.DOCUMENT_POSITION_FOLLOWING) !== 0;
    const found = backwards ? [...stops].reverse().find((stop) => !follows(stop)) : stops.find(follows);
    if (found) return found;
  }
  return backwards ? stops[stops.length - 1]! : stops[0]!;
}

// Where focus goes when `root` opens: its `data-autofocus` element, else its first heading
// (focusable by script only), else the dialog itself.
export function focusInitial(root: HTMLElement): void {
  const marked = root.querySelector<HTMLElement>("[data-autofocus]");
  const target = marked ?? root.querySelector<HTMLElement>("h1, h2, h3") ?? root;
  if (target.tabIndex < 0 && !target.hasAttribute("tabindex")) target.tabIndex = -1;
  target.focus();
}

function makeInert(element: Element): void {
  if (element.matches(EXEMPT) || element.hasAttribute("inert")) return;
  if (element.querySelector(EXEMPT)) {
    for (const child of element.children) makeInert(child);
    return;
  }
  element.setAttribute("inert", "");
  inerted.push(element);
}

// Everything but the top modal (and its ancestors) is inert, and focus that its removed control
// took with it comes back into it.
function applyInert(): void {
  for (const element of inerted.splice(0)) element.removeAttribute("inert");
  watcher?.disconnect();
  const top = stack[stack.length - 1];
  if (!top) return;
  if (typeof MutationObserver !== "undefined") {
    watcher ??= new MutationObserver(() => {
      const current = stack[stack.length - 1];
      const doc = current?.root.ownerDocument;
      if (current && doc && (doc.activeElement === null || doc.activeElement === doc.body)) focusInitial(current.root);
    });
    watcher.observe(top.root, { childList: true, subtree: true });
  }
  const body = top.root.ownerDocument.body;
  for (let node: Element = top.root; node !== body && node.parentElement; node = node.parentElement) {
    for (const sibling of node.parentElement.children) {
      if (sibling !== node) makeInert(sibling);
    }
  }
}

function onKeyDown(event: KeyboardEvent): void {
  const top = stack[stack.length - 1];
  if (!top || event.defaultPrevented || event.isComposing || event.keyCode === 229) return;
  if (event.key === "Escape") {
    event.preventDefault();
    top.options.onEscape?.();
  } else if (isTabKey(event) && !event.ctrlKey && !event.altKey && !event.metaKey) {
    event.preventDefault();
    const next = nextStop(tabStops(top.root), top.root.ownerDocument.activeElement, event.shiftKey);
    if (next) next.focus();
    else focusInitial(top.root);
  }
}

function listen(win: Window | null): void {
  if (listening === win) return;
  // Bubbling, so that what the focused element does with a key comes first: an open list or menu
  // closes on Escape, a help popover takes its Escape before it reaches here.
  listening?.removeEventListener("keydown", onKeyDown);
  win?.addEventListener("keydown", onKeyDown);
  listening = win;
}

export function openModal(root: HTMLElement, options: ModalOptions = {}): ModalHandle {
  const doc = root.ownerDocument;
  const active = doc.activeElement as HTMLElement | null;
  const modal: Modal = { root, opener: active && active !== doc.body && !root.contains(active) ? active : null, options };
  // A modal inside another lies above it, also when both appear in one render.
  const inner = stack.findIndex((open) => root.contains(open.root));
  if (inner < 0) stack.push(modal);
  else stack.splice(inner, 0, modal);
  listen(doc.defaultView);
  applyInert();
  if (stack[stack.length - 1] === modal) focusInitial(root);
  return {
    update(next) {
      modal.options = next;
    },
    close() {
      closeModal(modal);
    },
  };
}

function closeModal(modal: Modal): void {
  const index = stack.indexOf(modal);
  if (index < 0) return;
  const wasTop = index === stack.length - 1;
  stack.splice(index, 1);
  applyInert();
  if (stack.length === 0) listen(null);
  if (!wasTop) return;
  const top = stack[stack.length - 1];
  const opener = modal.opener;
  if (opener && opener.isConnected && opener.closest("[inert]") === null && (!top || top.root.contains(opener))) {
    opener.focus();
  } else if (top) {
    focusInitial(top.root);
  } else if (modal.root.contains(modal.root.ownerDocument.activeElement)) {
    (modal.root.ownerDocument.activeElement as HTMLElement).blur();
  }
}
