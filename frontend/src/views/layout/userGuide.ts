// Opens the user guide (written out by the device, then handed to the system's browser). When
// no browser could open it, the page says so and names the folder the guide was written to, so
// that the user can open it by hand; any other failure is shown as it came.
import type { DeviceClient } from "../../bridge/deviceCommands";
import type { NoticeLists } from "../../app/notices";
import { dialogTexts } from "../../i18n/tables";
import { text } from "../../i18n/text";
import type { Language } from "../../i18n/languages";
import { failureMessage, guideFolderFromFailure } from "./openFailure";

export async function openUserGuide(device: DeviceClient, notices: NoticeLists, locale: Language, section?: string): Promise<void> {
  try {
    await device.product("kestrane.open_help_document", section === undefined ? { locale } : { locale, section });
  } catch (error) {
    const folder = guideFolderFromFailure(error);
    notices.addError(folder === null ? failureMessage(error) : text(dialogTexts, locale, "guideNotOpened", { folder }));
  }
}
