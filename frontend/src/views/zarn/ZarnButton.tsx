// The Zarn Adjust split button: "Zarn" runs it with the active preset's target; "▼" opens the
// menu of the three targets.
import { useEffect, useRef, useState } from "preact/hooks";
import { useEditor } from "../../app/editorContext";
import { useStore } from "../../app/store";
import { useLocale } from "../../i18n/locale";
import { presetTexts } from "../../i18n/tables";
import { text } from "../../i18n/text";
import { restoreHostFocus } from "../../host/keyRouting";
import { useViewState } from "../layout/viewState";
import { ZARN_TARGETS } from "./zarnAdjust";

export function ZarnButton() {
  const { params, activePreset, hoverHelp } = useEditor();
  const { zarn, presets } = useViewState();
  const active = useStore(activePreset.active);
  const help = useStore(hoverHelp);
  const locale = useLocale();
  const [open, setOpen] = useState(false);
  const root = useRef<HTMLDivElement>(null);
  useEffect(() => zarn.attach(), [zarn]);
  useEffect(() => {
    if (!open) return;
    const onPress = (event: PointerEvent) => {
      if (!root.current?.contains(event.target as Node)) setOpen(false);
    };
    const onKey = (event: KeyboardEvent) => {
      if (event.key === "Escape" && !event.isComposing) setOpen(false);
    };
    document.addEventListener("pointerdown", onPress, true);
    window.addEventListener("keydown", onKey);
    return () => {
      document.removeEventListener("pointerdown", onPress, true);
      window.removeEventListener("keydown", onKey);
    };
  }, [open]);
  const preset = presets.presets().find((candidate) => candidate.id === active.presetId);
  const target = preset?.origin === "factory" ? preset.zarnAdjustTargetReductionDb : 3;
  const run = (db: number) => {
    if (params) zarn.start(db, params.current());
  };
  return (
    <div class="zarn" ref={root}>
      <button type="button" class="zarn__main" data-tooltip={help === "shown" ? text(presetTexts, locale, "zarnHelp") : undefined} onClick={() => run(target)}>
        {text(presetTexts, locale, "zarn")}
      </button>
      <button type="button" class="zarn__more" aria-label={text(presetTexts, locale, "zarnMenu")} aria-expanded={open} onClick={() => setOpen(!open)}>
        ▼
      </button>
      {open && (
        <div class="zarn__menu" role="menu">
          {ZARN_TARGETS.map((item) => (
            <button
              type="button"
              role="menuitem"
              class="zarn__item"
              onClick={() => {
                setOpen(false);
                run(item.db);
                restoreHostFocus();
              }}
            >
              <span>{text(presetTexts, locale, item.key)}</span>
              <span class="zarn__gr">{text(presetTexts, locale, "grTarget", { n: item.db })}</span>
            </button>
          ))}
        </div>
      )}
    </div>
  );
}
