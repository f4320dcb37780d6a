// A list to choose one value from, drawn by the page in its own fonts and colours (a native
// select would open a toolkit popup in the system's fonts, where the page's CJK texts can be
// missing). A button shows the chosen value; its list opens on a click, or on Enter, Space,
// Arrow Down or Arrow Up while the button has focus. In the open list the arrows, Home and End
// move, typed letters jump to the next matching entry, Enter or Space choose, and Escape, Tab,
// a press outside it or the window losing focus close it. The list keeps the page's keyboard
// while it is open; when it closes the keyboard goes back to the host.
import { useEffect, useId, useLayoutEffect, useRef, useState } from "preact/hooks";
import { restoreHostFocus } from "../../host/keyRouting";
import { useLocale } from "../../i18n/locale";
import { access } from "../../i18n/tables";
import { text } from "../../i18n/text";
import { isTabKey } from "../../host/modalFocus";
import { TypeAheadSearch } from "../menu/typeAhead";

export interface MenuOption {
  value: string;
  label: string;
  // The language of the label, so that its glyphs are the ones of that language.
  lang?: string;
}

interface MenuSelectProps {
  label: string;
  value: string;
  options: readonly MenuOption[];
  disabled?: boolean;
  tooltip?: string;
  onChange(value: string): void;
}

export function MenuSelect({ label, value, options, disabled = false, tooltip, onChange }: MenuSelectProps) {
  const [open, setOpen] = useState(false);
  const [active, setActive] = useState(0);
  const [placement, setPlacement] = useState<{ left: number; top: number; width: number; maxHeight: number } | null>(null);
  const button = useRef<HTMLButtonElement>(null);
  const list = useRef<HTMLDivElement>(null);
  const search = useRef(new TypeAheadSearch());
  const id = useId();
  const selected = Math.max(0, options.findIndex((option) => option.value === value));
  const current = options.find((option) => option.value === value);
  // The button's name holds the value it shows ("Oversampling: BALANCED (4x)").
  const name = text(access, useLocale(), "selectValue", { label, value: current?.label ?? "" });

  const show = (index: number) => {
    if (disabled || options.length === 0) return;
    setActive(Math.min(Math.max(index, 0), options.length - 1));
    search.current.reset();
    setOpen(true);
  };

  // Closing puts focus back on the button and the keyboard back with the host.
  const close = (refocus = true) => {
    setOpen(false);
    if (refocus) button.current?.focus();
    restoreHostFocus();
  };

  const choose = (index: number) => {
    const option = options[index];
    close();
    if (option && option.value !== value) onChange(option.value);
  };

  // Placed and focused in the same turn as the click that opened it: the pointer release's
  // hand-back of the keyboard to the host runs after a zero-delay timeout and finds the list
  // focused, so the keys stay in the page.
  useLayoutEffect(() => {
    if (!open) {
      setPlacement(null);
      return;
    }
    const anchor = button.current?.getBoundingClientRect();
    if (anchor) {
      const margin = 8;
      const wanted = options.length * 30 + 10;
      const below = window.innerHeight - anchor.bottom - margin;
      const above = anchor.top - margin;
      const downwards = below >= Math.min(wanted, 160) || below >= above;
      const maxHeight = Math.max(60, Math.min(wanted, downwards ? below : above));
      const top = downwards ? anchor.bottom + 4 : Math.max(margin, anchor.top - 4 - maxHeight);
      const width = Math.max(anchor.width, 120);
      const left = Math.min(Math.max(margin, anchor.left), Math.max(margin, window.innerWidth - width - margin));
      setPlacement({ left, top, width, maxHeight });
    }
    list.current?.focus();
  }, [open]);

  // The active entry stays in view.
  useLayoutEffect(() => {
    if (!open) return;
    // Scrolled by hand: scrollIntoView could scroll what holds the button too.
    const box = list.current;
    const option = box?.querySelector(`#${id}-option-${active}`) as HTMLElement | null;
    if (!box || !option) return;
    if (option.offsetTop < box.scrollTop) box.scrollTop = option.offsetTop;
    else if (option.offsetTop + option.offsetHeight > box.scrollTop + box.clientHeight) {
      box.scrollTop = option.offsetTop + option.offsetHeight - box.clientHeight;
    }
  }, [open, active, placement]);

  useEffect(() => {
    if (!open) return;
    const onPointerDown = (event: PointerEvent) => {
      const target = event.target as Node | null;
      if (target && (list.current?.contains(target) || button.current?.contains(target))) return;
      close(false);
    };
    // The host took the keyboard (or another window the focus): the list closes as a native one does.
    const onBlur = () => setOpen(false);
    // The list stays where it opened: when what holds its button scrolls, it closes.
    const onScroll = (event: Event) => {
      if (!list.current?.contains(event.target as Node)) close();
    };
    document.addEventListener("pointerdown", onPointerDown, true);
    document.addEventListener("scroll", onScroll, true);
    window.addEventListener("blur", onBlur);
    return () => {
      document.removeEventListener("pointerdown", onPointerDown, true);
      document.removeEventListener("scroll", onScroll, true);
      window.removeEventListener("blur", onBlur);
    };
  }, [open]);

  const onButtonKey = (event: KeyboardEvent) => {
    if (open) return;
    if (event.key === "ArrowDown" || event.key === "ArrowUp" || event.key === "Enter" || event.key === " ") {
      event.preventDefault();
      event.stopPropagation();
      show(selected);
    }
  };

  const onListKey = (event: KeyboardEvent) => {
    if (event.isComposing) return;
    const last = options.length - 1;
    let handled = true;
    switch (isTabKey(event) ? "Tab" : event.key) {
      case "ArrowDown":
        setActive((index) => Math.min(index + 1, last));
        break;
      case "ArrowUp":
        setActive((index) => Math.max(index - 1, 0));
        break;
      case "Home":
      case "PageUp":
        setActive(0);
        break;
      case "End":
      case "PageDown":
        setActive(last);
        break;
      case "Enter":
      case " ":
        if (event.key === " " && search.current.continues(event.timeStamp)) {
          typeAhead(" ", event.timeStamp);
          break;
        }
        choose(active);
        break;
      case "Escape":
        close();
        break;
      case "Tab":
        close();
        handled = false;
        break;
      default:
        if (event.key.length === 1 && !event.ctrlKey && !event.metaKey && !event.altKey) typeAhead(event.key, event.timeStamp);
        else handled = false;
    }
    if (handled) {
      event.preventDefault();
      event.stopPropagation();
    }
  };

  const typeAhead = (key: string, at: number) => {
    const index = search.current.find(
      key,
      at,
      options.map((option) => option.label),
      active,
    );
    if (index >= 0) setActive(index);
  };

  return (
    <div class={`menu-select${open ? " menu-select--open" : ""}`}>
      <button
        ref={button}
        type="button"
        class="select menu-select__button"
        aria-haspopup="listbox"
        aria-expanded={open}
        aria-controls={open ? `${id}-list` : undefined}
        aria-label={current ? name : label}
        data-tooltip={open ? undefined : tooltip}
        disabled={disabled}
        onClick={() => (open ? close() : show(selected))}
        onKeyDown={onButtonKey}
      >
        <span class="menu-select__value" lang={current?.lang}>
          {current?.label ?? ""}
        </span>
        <span class="menu-select__chevron" aria-hidden="true" />
      </button>
      {open && (
        <div
          ref={list}
          id={`${id}-list`}
          class="menu-select__list"
          role="listbox"
          aria-label={label}
          aria-activedescendant={`${id}-option-${active}`}
          tabIndex={-1}
          style={
            placement
              ? { left: `${placement.left}px`, top: `${placement.top}px`, minWidth: `${placement.width}px`, maxHeight: `${placement.maxHeight}px` }
              : { opacity: 0 }
          }
          onKeyDown={onListKey}
        >
          {options.map((option, index) => (
            <div
              id={`${id}-option-${index}`}
              key={option.value}
              role="option"
              lang={option.lang}
              aria-selected={index === selected}
              class={`menu-select__option${index === active ? " menu-select__option--active" : ""}${index === selected ? " menu-select__option--selected" : ""}`}
              onPointerMove={() => index !== active && setActive(index)}
              onClick={() => choose(index)}
            >
              <span class="menu-select__check" aria-hidden="true" />
              {option.label}
            </div>
          ))}
        </div>
      )}
    </div>
  );
}
