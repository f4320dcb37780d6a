// The device's messages about the user's files, in the page's language. The device writes them
// in English (the log has the same text); each pattern below picks out the file and the system's
// reason, and any other message is shown as it came.
import type { Language } from "./languages";
import { fileTexts, type FileKey } from "./tables/files";
import { text } from "./text";

// A command's failure arrives as "[CODE] message"; a notice as the message alone.
const CODE = String.raw`^(?:\[[A-Z_]+\] )?`;

const PATTERNS: ReadonlyArray<[RegExp, FileKey]> = [
  [new RegExp(CODE + String.raw`\S+ settings file could not be read and was moved aside: (?<file>.+)$`, "s"), "settingsMovedAside"],
  [new RegExp(CODE + String.raw`\S+ settings file cannot be read: (?<file>.+): (?<reason>[^:]+)$`, "s"), "settingsUnreadable"],
  [new RegExp(CODE + String.raw`Failed to save \S+ global settings: (?<file>.+): the file cannot be read: (?<reason>.+)$`, "s"), "settingsUnreadable"],
  [new RegExp(CODE + String.raw`Failed to save \S+ global settings: (?<file>.+): the file is read-only$`, "s"), "settingsReadOnly"],
  [new RegExp(CODE + String.raw`Failed to save \S+ global settings: (?<file>.+): (?<reason>[^:]+)$`, "s"), "settingsNotSaved"],
  [new RegExp(CODE + String.raw`The user settings directory cannot be resolved$`), "settingsNoFolder"],
  [new RegExp(CODE + String.raw`\S+ user preset file could not be read and was moved aside: (?<file>.+)$`, "s"), "presetsMovedAside"],
  [new RegExp(CODE + String.raw`\S+ user preset file cannot be read: (?<file>.+): (?<reason>[^:]+)$`, "s"), "presetsUnreadable"],
  [new RegExp(CODE + String.raw`Failed to save \S+ user presets: (?<file>.+): the file cannot be read: (?<reason>.+)$`, "s"), "presetsUnreadable"],
  [new RegExp(CODE + String.raw`Failed to save \S+ user presets: (?<file>.+): the file is read-only$`, "s"), "presetsReadOnly"],
  [new RegExp(CODE + String.raw`Failed to save \S+ user presets: (?<file>.+): (?<reason>[^:]+)$`, "s"), "presetsNotSaved"],
];

export function localizeFailure(message: string, locale: Language): string {
  for (const [pattern, key] of PATTERNS) {
    const match = pattern.exec(message);
    if (match) return text(fileTexts, locale, key, { file: match.groups?.file ?? "", reason: match.groups?.reason ?? "" });
  }
  return message;
}
