// A menu drawn by the page under the button that opens it: its first item takes the keyboard in
// the same turn as the click that opened it (so that the hand-back to the host finds the page's
// menu focused), the arrow keys, Home, End and the pointer move between the items (which are no
// Tab stops), Escape closes it and gives the keyboard back to the host, Tab closes it and moves
// on from its button, and a press anywhere else closes it.
import type { RefObject } from "preact";
import { useEffect, useLayoutEffect } from "preact/hooks";
import { restoreHostFocus } from "../../host/keyRouting";
import { isTabKey } from "../../host/modalFocus";

export function useMenu(open: boolean, setOpen: (open: boolean) => void, button: RefObject<HTMLButtonElement>, menu: RefObject<HTMLDivElement>) {
  useLayoutEffect(() => {
    if (open) (menu.current?.querySelector("button") as HTMLButtonElement | null)?.focus();
  }, [open]);
  useEffect(() => {
    if (!open) return;
    const onPress = (event: PointerEvent) => {
      if (!menu.current?.contains(event.target as Node) && !button.current?.contains(event.target as Node)) setOpen(false);
    };
    document.addEventListener("pointerdown", onPress, true);
    return () => document.removeEventListener("pointerdown", onPress, true);
  }, [open]);

  // Closes the menu and gives the keyboard back to the host.
  const close = () => {
    setOpen(false);
    button.current?.focus();
    restoreHostFocus();
  };
  // The menu's own keys (its onKeyDown).
  const onMenuKey = (event: KeyboardEvent) => {
    if (event.isComposing) return;
    const buttons = [...(menu.current?.querySelectorAll("button") ?? [])] as HTMLButtonElement[];
    const index = buttons.indexOf(document.activeElement as HTMLButtonElement);
    const focus = (i: number) => buttons[(i + buttons.length) % buttons.length]?.focus();
    if (event.key === "ArrowDown") focus(index + 1);
    else if (event.key === "ArrowUp") focus(index - 1);
    else if (event.key === "Home") focus(0);
    else if (event.key === "End") focus(buttons.length - 1);
    else if (event.key === "Escape") {
      event.stopPropagation();
      close();
    } else if (isTabKey(event)) {
      // Tab goes on from the menu's button, as it would have without the menu.
      close();
      return;
    } else return;
    event.preventDefault();
  };
  // The pointer moves the keyboard's item with it, so that one item is highlighted.
  const onMenuPointerMove = (event: PointerEvent) => {
    const item = (event.target as Element | null)?.closest?.<HTMLElement>('[role="menuitem"]');
    if (item && item !== document.activeElement && menu.current?.contains(item)) item.focus();
  };
  // The opening button's keys: ArrowDown opens the menu as a click does.
  const onButtonKey = (event: KeyboardEvent) => {
    if (event.key === "ArrowDown") {
      event.preventDefault();
      setOpen(true);
    }
  };
  // After an item was chosen: the menu closes and focus leaves it before it goes, so that the
  // keyboard can go back to the host (unless the item opened a dialog whose field takes it).
  const chosen = (action: () => void) => {
    setOpen(false);
    button.current?.focus();
    action();
    restoreHostFocus();
  };
  // What the opening button carries besides its looks.
  const buttonProps = {
    ref: button,
    "aria-haspopup": "menu" as const,
    "aria-expanded": open,
    // Closed with its own button, the menu gives the keyboard back as Escape does.
    onClick: () => (open ? close() : setOpen(true)),
    onKeyDown: onButtonKey,
  };
  return { onMenuKey, onMenuPointerMove, buttonProps, chosen };
}
