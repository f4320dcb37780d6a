// The device writes some files before it hands them to the system's opener (the user guide,
// the support file). When the opener fails, its failure names the written file: "Failed to
// open <what>: <path>: <opener's error>". The page then names that file or its folder in a
// notice, so that the user can open it by hand.
import { errorText } from "../../bridge/deviceCommands";

export function failureMessage(error: unknown): string {
  if (error !== null && typeof error === "object" && typeof (error as { message?: unknown }).message === "string") {
    return (error as { message: string }).message;
  }
  return errorText(error);
}

// The guide's page (an .html file, possibly with a fragment) and the support archive.
const GUIDE_NOT_OPENED = /Failed to open .+? user guide: (.+?\.html)(?:#[^:]*)?: /s;
const SUPPORT_FILE_NOT_OPENED = /Failed to open .+? support file folder: (.+?\.zip): /s;

// The folder that holds the written guide; null for any other failure.
export function guideFolderFromFailure(error: unknown): string | null {
  const match = GUIDE_NOT_OPENED.exec(failureMessage(error));
  if (!match) return null;
  const page = match[1]!;
  const slash = Math.max(page.lastIndexOf("/"), page.lastIndexOf("\\"));
  return slash > 0 ? page.slice(0, slash) : slash === 0 ? "/" : null;
}

// The written support file; null for any other failure.
export function supportFileFromFailure(error: unknown): string | null {
  return SUPPORT_FILE_NOT_OPENED.exec(failureMessage(error))?.[1] ?? null;
}
