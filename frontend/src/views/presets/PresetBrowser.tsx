// The preset browser over the whole editor: factory and user presets on the left, the details
// of the selected (or active) preset on the right, Auto Zarn and the user-preset actions.
import { useEffect, useRef, useState } from "preact/hooks";
import { useMenu } from "../menu/useMenu";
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
import { useModal } from "../layout/useModal";

const TAG_COLOURS: Record<string, string> = {
  Aggressive: "#f26859", Bass: "#8f7cf2", Bus: "#6fa8dc", Creative: "#e07ad9", Drums: "#e1b84b", General: "#9aa3ad",
  Guitar: "#d98c4a", Master: "#70ffdd", "Mix Bus": "#5fc0e8", Percussion: "#e3a35a", Preamp: "#c9a27c", Punchy: "#ff9a5c",
  Smooth: "#8fd1a8", Synth: "#b18cf2", Transformer: "#b8a07a", Transparent: "#a8d8f0", Utility: "#9aa3ad", Vocal: "#f28cb1", Warm: "#f0a060",
};

function Tag({ name }: { name: string }) {
  const colour = TAG_COLOURS[name];
  const style = colour ? { color: colour, borderColor: `${colour}66`, background: `${colour}1f` } : undefined;
  return (
    <span class="tag" style={style}>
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
  const { onMenuKey, buttonProps, chosen } = useMenu(open, setOpen, button, menu);
  const items = ["update", "rename", "delete"] as const;
  return (
    <div class="actions-menu">
      <button type="button" class="button actions-menu__button" aria-label={text(common, locale, "presetActions")} {...buttonProps}>
        ⋯
      </button>
      {open && (
        <div class="actions-menu__list" role="menu" ref={menu} onKeyDown={onMenuKey}>
          {items.map((item) => (
            <button
              type="button"
              role="menuitem"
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
        onClick={() => setSelection({ id: preset.id, activeAt: active.presetId })}
        onDblClick={() => void presets.apply(preset.id)}
      >
        <span class={`preset-item__dot${preset.id === active.presetId ? " preset-item__dot--active" : ""}`} />
        <span class="preset-item__name">{preset.name}</span>
        <span class="preset-item__tags">
          {preset.tags.map((tag) => (
            <Tag name={tag} />
          ))}
        </span>
      </button>
    </li>
  );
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
        <div class="preset-browser__list">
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
            <h3 class="preset-details__name">{shown.name}</h3>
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
