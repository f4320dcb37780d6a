// The preset browser over the whole editor: factory and user presets on the left, the details
// of the selected (or active) preset on the right, Auto Zarn and the user-preset actions. The
// list is one Tab stop (the selected preset): the arrow keys, Home and End move the selection
// through it, and typed letters jump to the next preset whose name starts with them.
import { useEffect, useRef, useState } from "preact/hooks";
import { useMenu } from "../menu/useMenu";
import { TypeAheadSearch } from "../menu/typeAhead";
import { useEditor } from "../../app/editorContext";
import { useStore } from "../../app/store";
import { useLocale } from "../../i18n/locale";
import { common, presetTexts } from "../../i18n/tables";
import { text } from "../../i18n/text";
import { toDisplay, type ParamKey } from "../../model/params";
import { useViewState } from "../layout/viewState";
import { localized, type Preset } from "./factoryPresets";
import { PresetDialogView, type PresetDialog } from "./PresetDialogs";
import { PresetStepper } from "./PresetStepper";
import { Switch } from "../settings/SettingsPanel";
import { HelpButton } from "../settings/HelpButton";
import { useTextCut } from "../layout/useTextCut";
import { useModal } from "../layout/useModal";
import { listTags, tagStyle } from "./tags";

function Tag({ name }: { name: string }) {
  return (
    <span class="tag" style={{ ...tagStyle(name) }}>
      {name}
    </span>
  );
}

// A list entry's tags: the first two, and "+N" for the rest (named for screen readers and in
// the tooltip).
function ListTags({ tags }: { tags: readonly string[] }) {
  const { shown, more } = listTags(tags);
  const rest = tags.slice(shown.length).join(", ");
  return (
    <span class="preset-item__tags">
      {shown.map((tag) => (
        <Tag name={tag} />
      ))}
      {more > 0 && (
        <>
          <span class="tag tag--more" aria-hidden="true" data-tooltip={rest}>
            +{more}
          </span>
          <span class="visually-hidden">{rest}</span>
        </>
      )}
    </span>
  );
}

// A preset's name on one line, cut with an ellipsis; the full name is its tooltip when cut.
function PresetName({ name, heading = false }: { name: string; heading?: boolean }) {
  const ref = useRef<HTMLHeadingElement & HTMLSpanElement>(null);
  const tooltip = useTextCut(ref, name) ? name : undefined;
  return heading ? (
    <h3 ref={ref} class="preset-details__name" data-tooltip={tooltip}>
      {name}
    </h3>
  ) : (
    <span ref={ref} class="preset-item__name" data-tooltip={tooltip}>
      {name}
    </span>
  );
}

const PREVIEW: { key: ParamKey; label: "input" | "threshold" | "saturation" | "dryWet" | "output" }[] = [
  { key: "inputGain", label: "input" },
  { key: "threshold", label: "threshold" },
  { key: "saturation", label: "saturation" },
  { key: "dryWet", label: "dryWet" },
  { key: "outputGain", label: "output" },
];

function ValueDial({ preset, item }: { preset: Preset; item: (typeof PREVIEW)[number] }) {
  const locale = useLocale();
  const value = preset.values[item.key];
  const display = toDisplay(item.key, value);
  const angle = -135 + 270 * value;
  return (
    <div class="preview-dial" data-tooltip={text(presetTexts, locale, "previewTooltip")}>
      <svg viewBox="0 0 40 40" width="36" height="36" aria-hidden="true">
        <circle cx="20" cy="20" r="15" class="preview-dial__face" />
        <line x1="20" y1="20" x2="20" y2="7" class="preview-dial__pointer" transform={`rotate(${angle} 20 20)`} />
      </svg>
      <span class="preview-dial__label">{text(presetTexts, locale, item.label)}</span>
      <span class="preview-dial__value">{item.key === "dryWet" ? `${Math.round(display)} %` : `${display.toFixed(1)} dB`}</span>
    </div>
  );
}

function ActionsMenu({ onAction }: { onAction(action: "update" | "rename" | "delete"): void }) {
  const locale = useLocale();
  const [open, setOpen] = useState(false);
  const button = useRef<HTMLButtonElement>(null);
  const menu = useRef<HTMLDivElement>(null);
  const { onMenuKey, onMenuPointerMove, buttonProps, chosen } = useMenu(open, setOpen, button, menu);
  const items = ["update", "rename", "delete"] as const;
  return (
    <div class="actions-menu">
      <button type="button" class="button actions-menu__button" aria-label={text(common, locale, "presetActions")} {...buttonProps}>
        ⋯
      </button>
      {open && (
        <div class="actions-menu__list" role="menu" ref={menu} onKeyDown={onMenuKey} onPointerMove={onMenuPointerMove}>
          {items.map((item) => (
            <button
              type="button"
              role="menuitem"
              tabIndex={-1}
              class={`actions-menu__item${item === "delete" ? " actions-menu__item--danger" : ""}`}
              onClick={() => chosen(() => onAction(item))}
            >
              {text(common, locale, item)}
            </button>
          ))}
        </div>
      )}
    </div>
  );
}

export function PresetBrowser() {
  const { activePreset } = useEditor();
  const { presets, browserOpen } = useViewState();
  const users = useStore(presets.users);
  const active = useStore(activePreset.active);
  const autoZarn = useStore(presets.autoZarn);
  const locale = useLocale();
  const [selection, setSelection] = useState<{ id: string; activeAt: string } | null>(null);
  const [dialog, setDialog] = useState<PresetDialog | null>(null);
  const root = useRef<HTMLDivElement>(null);
  const search = useRef<TypeAheadSearch | null>(null);
  search.current ??= new TypeAheadSearch();
  useModal(root, { onEscape: () => browserOpen.set(false) });

  useEffect(() => {
    void presets.refreshCatalog();
  }, [presets]);

  const all = presets.presets();
  const selectedId = selection && selection.activeAt === active.presetId ? selection.id : active.presetId;
  const shown = all.find((preset) => preset.id === selectedId) ?? all[0]!;
  const item = (preset: Preset) => (
    <li key={preset.id}>
      <button
        type="button"
        class={`preset-item${preset.id === shown.id ? " preset-item--selected" : ""}`}
        data-preset={preset.id}
        tabIndex={preset.id === shown.id ? 0 : -1}
        onClick={() => setSelection({ id: preset.id, activeAt: active.presetId })}
        onDblClick={() => void presets.apply(preset.id)}
      >
        <span class={`preset-item__dot${preset.id === active.presetId ? " preset-item__dot--active" : ""}`} />
        <PresetName name={preset.name} />
        <ListTags tags={preset.tags} />
      </button>
    </li>
  );
  // Selects the preset at `index` of the list and gives it the focus (it scrolls into view).
  const select = (index: number) => {
    const preset = all[Math.min(Math.max(index, 0), all.length - 1)];
    if (!preset) return;
    setSelection({ id: preset.id, activeAt: active.presetId });
    root.current?.querySelector<HTMLButtonElement>(`.preset-item[data-preset="${CSS.escape(preset.id)}"]`)?.focus();
  };
  const onListKey = (event: KeyboardEvent) => {
    const item = (event.target as Element | null)?.closest?.<HTMLElement>(".preset-item");
    if (!item || event.isComposing || event.altKey || event.ctrlKey || event.metaKey) return;
    const index = all.findIndex((preset) => preset.id === item.dataset.preset);
    const last = all.length - 1;
    switch (event.key) {
      case "ArrowDown":
        select(index + 1);
        break;
      case "ArrowUp":
        select(index - 1);
        break;
      case "Home":
      case "PageUp":
        select(0);
        break;
      case "End":
      case "PageDown":
        select(last);
        break;
      default: {
        // A Space right after typed letters goes on with the search; otherwise it presses the item.
        if (event.key.length !== 1 || (event.key === " " && !search.current!.continues(event.timeStamp))) return;
        const found = search.current!.find(event.key, event.timeStamp, all.map((preset) => preset.name), index);
        if (found >= 0) select(found);
      }
    }
    event.preventDefault();
  };
  const description = localized(shown.description, locale) ?? [];
  const target = localized(shown.targetGainReduction, locale);
  return (
    <div ref={root} class="preset-browser" role="dialog" aria-modal="true" aria-label={text(common, locale, "presets")}>
      <header class="preset-browser__header">
        <h2 class="preset-browser__title">{text(common, locale, "presets")}</h2>
        <PresetStepper />
        <div class="preset-browser__right">
          <span class="preset-browser__auto">{text(presetTexts, locale, "autoZarn")}</span>
          <HelpButton label={text(presetTexts, locale, "autoZarn")}>
            <p>{text(presetTexts, locale, "autoZarnHelp1")}</p>
            <p>{text(presetTexts, locale, "autoZarnHelp2")}</p>
            <p>{text(presetTexts, locale, "autoZarnHelp3")}</p>
          </HelpButton>
          <Switch label={text(presetTexts, locale, "autoZarn")} value={autoZarn} onChange={(value) => void presets.setAutoZarn(value)} />
          <button type="button" class="icon-button" aria-label={text(common, locale, "closePresets")} onClick={() => browserOpen.set(false)}>
            ×
          </button>
        </div>
      </header>
      <div class="preset-browser__body">
        <div class="preset-browser__list" onKeyDown={onListKey}>
          <h3 class="preset-browser__section">{text(common, locale, "factory")}</h3>
          <ul>{all.filter((preset) => preset.origin === "factory").map(item)}</ul>
          <h3 class="preset-browser__section">{text(common, locale, "user")}</h3>
          <ul>{users.map(item)}</ul>
          <button type="button" class="preset-browser__save" onClick={() => setDialog({ kind: "save" })}>
            <span aria-hidden="true">+</span> {text(common, locale, "saveCurrent")}
          </button>
        </div>
        <div class="preset-details">
          <div class="preset-details__head">
            <PresetName name={shown.name} heading />
            <button type="button" class="button button--primary" onClick={() => void presets.apply(shown.id)}>
              {text(common, locale, "load")}
            </button>
            {shown.origin === "user" && (
              <ActionsMenu
                onAction={(action) => {
                  if (action === "update") void presets.overwrite(shown.id);
                  else setDialog({ kind: action, id: shown.id, name: shown.name });
                }}
              />
            )}
          </div>
          <div class="preset-details__tags">
            {shown.tags.map((tag) => (
              <Tag name={tag} />
            ))}
          </div>
          <div class="preset-details__text selectable">
            {description.map((paragraph) => (
              <p>{paragraph}</p>
            ))}
            {target && <p class="preset-details__target">{target}</p>}
          </div>
          <div class="preset-details__dials">
            {PREVIEW.map((entry) => (
              <ValueDial preset={shown} item={entry} />
            ))}
          </div>
          <div class="preset-details__os">
            <span>{text(presetTexts, locale, "oversampling")}</span>
            <strong>{shown.oversampling.mode.toUpperCase()}</strong>
            <span>ADAA</span>
            <strong>{shown.oversampling.adaa_enabled ? "ON" : "OFF"}</strong>
          </div>
        </div>
      </div>
      {dialog && (
        <PresetDialogView
          dialog={dialog}
          onClose={() => setDialog(null)}
          onConfirm={(name) => {
            if (dialog.kind === "save") void presets.saveAsNew(name);
            else if (dialog.kind === "rename") void presets.rename(dialog.id, name);
            else void presets.remove(dialog.id);
          }}
        />
      )}
    </div>
  );
}
