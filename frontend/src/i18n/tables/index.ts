// Every user-visible text of the page, one table per feature, each with an entry for every
// language (tests/unit/texts.test.ts checks that none is missing).
import { access } from "./access";
import { common } from "./common";
import { connectionTexts } from "./connection";
import { controls } from "./controls";
import { dialogTexts } from "./dialogs";
import { fileTexts } from "./files";
import { meters } from "./meters";
import { plotTexts } from "./plot";
import { presetTexts } from "./presets";
import { settingsTexts } from "./settings";
import type { TextTable } from "../text";

export { access, common, connectionTexts, controls, dialogTexts, fileTexts, meters, plotTexts, presetTexts, settingsTexts };

export const ALL_TABLES: Record<string, TextTable<string>> = {
  access, common, connectionTexts, controls, dialogTexts, fileTexts, meters, plotTexts, presetTexts, settingsTexts,
};
