// The browser's context menu is kept off everywhere but in text entry and elements that ask
// for it with data-allow-context-menu="true".
export function allowsContextMenu(target: EventTarget | null): boolean {
  let node = target instanceof Node ? target : null;
  if (node && !(node instanceof Element)) node = node.parentElement;
  if (!(node instanceof Element)) return false;
  if (node.closest('input, textarea, select, [contenteditable=""], [contenteditable="true"], [data-allow-context-menu="true"]')) {
    return true;
  }
  return node instanceof HTMLElement && node.isContentEditable;
}

export function installContextMenuGuard(doc: Document): () => void {
  const listener = (event: Event) => {
    if (!allowsContextMenu(event.target)) event.preventDefault();
  };
  doc.addEventListener("contextmenu", listener);
  return () => doc.removeEventListener("contextmenu", listener);
}
