// A modal dialog or panel of the page (see host/modalFocus.ts): installed in the same turn as
// it appears, so that the opener noted is the control outside it and the pointer release that
// opened it finds the page's keyboard held. Escape calls the latest `onEscape` given. When the
// last modal closes, focus is back on its opener and the keyboard goes back to the host.
import type { RefObject } from "preact";
import { useLayoutEffect, useRef } from "preact/hooks";
import { restoreHostFocus } from "../../host/keyRouting";
import { modalOpen, openModal, type ModalHandle, type ModalOptions } from "../../host/modalFocus";

export function useModal(ref: RefObject<HTMLElement>, options: ModalOptions = {}): void {
  const handle = useRef<ModalHandle | null>(null);
  handle.current?.update(options);
  useLayoutEffect(() => {
    if (!ref.current) return;
    const modal = openModal(ref.current, options);
    handle.current = modal;
    return () => {
      handle.current = null;
      modal.close();
      if (!modalOpen()) restoreHostFocus();
    };
  }, []);
}
