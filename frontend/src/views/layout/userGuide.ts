// Opens the user guide (written out by the device, then handed to the system's browser). When
// no browser could open it, the page says so and names the folder the guide was written to, so
// that the user can open it by hand; any other failure is shown as it came.
import type { DeviceClient } from "../../bridge/deviceCommands";
import { errorText } from "../../bridge/deviceCommands";
import type { NoticeLists } from "../../app/notices";
import { dialogTexts } from "../../i18n/tables";
import { text } from "../../i18n/text";
import type { Language } from "../../i18n/languages";

// The device's failure reads "Failed to open <product> user guide: <page path>: <launcher's
// error>"; the page path is the written file (an .html page, possibly with a fragment).
const NOT_OPENED = /Failed to open .+? user guide: (.+?\.html)(?:#[^:]*)?: /s;

function failureMessage(error: unknown): string {
  if (error !== null && typeof error === "object" && typeof (error as { message?: unknown }).message === "string") {
    return (error as { message: string }).message;
  }
  return errorText(error);
}

// The folder that holds the written guide, from the device's failure text; null for any other failure.
export function guideFolderFromFailure(message: string): string | null {
  const match = NOT_OPENED.exec(message);
  if (!match) return null;
  const page = match[1]!;
  const slash = Math.max(page.lastIndexOf("/"), page.lastIndexOf("\\"));
  return slash > 0 ? page.slice(0, slash) : slash === 0 ? "/" : null;
}

export async function openUserGuide(device: DeviceClient, notices: NoticeLists, locale: Language, section?: string): Promise<void> {
  try {
    await device.product("kestrane.open_help_document", section === undefined ? { locale } : { locale, section });
  } catch (error) {
    const message = failureMessage(error);
    const folder = guideFolderFromFailure(message);
    notices.addError(folder === null ? message : text(dialogTexts, locale, "guideNotOpened", { folder }));
  }
}
