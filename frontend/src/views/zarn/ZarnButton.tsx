// The Zarn Adjust split button: "Zarn" runs it with the active preset's target; "▼" opens the
// menu of the three targets, worked with the pointer or the keyboard.
import { useEffect, useRef, useState } from "preact/hooks";
import { useEditor } from "../../app/editorContext";
import { useStore } from "../../app/store";
import { useLocale } from "../../i18n/locale";
import { presetTexts } from "../../i18n/tables";
import { text } from "../../i18n/text";
import { useViewState } from "../layout/viewState";
import { useMenu } from "../menu/useMenu";
import { USER_PRESET_TARGET_DB, ZARN_TARGETS } from "./zarnTargets";

export function ZarnButton() {
  const { params, activePreset, hoverHelp } = useEditor();
  const { zarn, presets } = useViewState();
  const active = useStore(activePreset.active);
  const help = useStore(hoverHelp);
  const locale = useLocale();
  const [open, setOpen] = useState(false);
  const button = useRef<HTMLButtonElement>(null);
  const menu = useRef<HTMLDivElement>(null);
  const { onMenuKey, onMenuPointerMove, buttonProps, chosen } = useMenu(open, setOpen, button, menu);
  useEffect(() => zarn.attach(), [zarn]);
  const preset = presets.presets().find((candidate) => candidate.id === active.presetId);
  const target = preset?.origin === "factory" ? preset.zarnAdjustTargetReductionDb : USER_PRESET_TARGET_DB;
  const run = (db: number) => {
    if (params) zarn.start(db, params.current());
  };
  return (
    <div class="zarn">
      <button type="button" class="zarn__main" data-tooltip={help === "shown" ? text(presetTexts, locale, "zarnHelp") : undefined} onClick={() => run(target)}>
        {text(presetTexts, locale, "zarn")}
      </button>
      <button type="button" class="zarn__more" aria-label={text(presetTexts, locale, "zarnMenu")} {...buttonProps}>
        ▼
      </button>
      {open && (
        <div class="zarn__menu" role="menu" ref={menu} onKeyDown={onMenuKey} onPointerMove={onMenuPointerMove}>
          {ZARN_TARGETS.map((item) => (
            <button type="button" role="menuitem" tabIndex={-1} class="zarn__item" onClick={() => chosen(() => run(item.db))}>
              <span>{text(presetTexts, locale, item.key)}</span>
              <span class="zarn__gr">{text(presetTexts, locale, "grTarget", { n: item.db })}</span>
            </button>
          ))}
        </div>
      )}
    </div>
  );
}
