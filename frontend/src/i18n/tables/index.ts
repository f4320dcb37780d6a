// Every user-visible text of the page, one table per feature, each with an entry for every
// language (tests/unit/texts.test.ts checks that none is missing). Add a feature's table
// here when adding the feature: meters, plot, waveform, presets, Zarn Adjust, settings,
// consent, notices and About each get their own file beside these.
import { common } from "./common";
import { controls } from "./controls";
import type { TextTable } from "../text";

export { common, controls };

export const ALL_TABLES: Record<string, TextTable<string>> = { common, controls };
