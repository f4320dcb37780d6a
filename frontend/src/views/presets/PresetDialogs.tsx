// The save, rename and delete dialogs of the preset browser.
import { useRef, useState } from "preact/hooks";
import { useLocale } from "../../i18n/locale";
import { common, presetTexts } from "../../i18n/tables";
import { text } from "../../i18n/text";
import { useModal } from "../layout/useModal";

export const NAME_LIMIT = 64;

export type PresetDialog =
  | { kind: "save" }
  | { kind: "rename"; id: string; name: string }
  | { kind: "delete"; id: string; name: string };

export function PresetDialogView({ dialog, onClose, onConfirm }: { dialog: PresetDialog; onClose(): void; onConfirm(name: string): void }) {
  const locale = useLocale();
  const [name, setName] = useState(dialog.kind === "rename" ? dialog.name.slice(0, NAME_LIMIT) : "");
  const root = useRef<HTMLDivElement>(null);
  // Focus goes to the name field (Save, Rename) or to Cancel (Delete) as the dialog opens.
  useModal(root, { onEscape: onClose });
  const confirm = () => {
    if (dialog.kind !== "delete" && name.trim() === "") return;
    onClose();
    onConfirm(name.trim());
  };
  const title = dialog.kind === "save" ? "saveTitle" : dialog.kind === "rename" ? "renameTitle" : "deleteTitle";
  const confirmLabel = dialog.kind === "save" ? "save" : dialog.kind === "rename" ? "rename" : "delete";
  return (
    <div class="modal-backdrop" onClick={(event) => event.target === event.currentTarget && onClose()}>
      <div ref={root} class="dialog preset-dialog" role="dialog" aria-modal="true" aria-label={text(common, locale, title)}>
        <h2 class="dialog__title">{text(common, locale, title)}</h2>
        {dialog.kind === "delete" ? (
          <p class="preset-dialog__text selectable">{text(presetTexts, locale, "deleteConfirm", { name: dialog.name })}</p>
        ) : (
          <input
            data-autofocus
            class="text-field"
            aria-label={text(common, locale, "presetName")}
            placeholder={text(common, locale, "presetName")}
            maxLength={NAME_LIMIT}
            value={name}
            onInput={(event) => setName((event.target as HTMLInputElement).value.slice(0, NAME_LIMIT))}
            onKeyDown={(event) => {
              if (event.key === "Enter" && !event.isComposing) {
                event.preventDefault();
                confirm();
              }
            }}
          />
        )}
        <div class="dialog__buttons">
          <button type="button" class="button" data-autofocus={dialog.kind === "delete" ? true : undefined} onClick={onClose}>
            {text(common, locale, "cancel")}
          </button>
          <button
            type="button"
            class={`button ${dialog.kind === "delete" ? "button--danger" : "button--primary"}`}
            disabled={dialog.kind !== "delete" && name.trim() === ""}
            onClick={confirm}
          >
            {text(common, locale, confirmLabel)}
          </button>
        </div>
      </div>
    </div>
  );
}
