import { describe, expect, it } from "vitest";
import { NoticeLists } from "../../src/app/notices";
import { openUserGuide } from "../../src/views/layout/userGuide";
import { guideFolderFromFailure, supportFileFromFailure } from "../../src/views/layout/openFailure";
import type { DeviceClient } from "../../src/bridge/deviceCommands";

describe("user guide that no browser opened", () => {
  it.each([
    // [case, the device's failure text, the folder named]
    ["a page", "Failed to open Kestrane user guide: /home/u/.cache/Marrowick/Kestrane/help/abc/en.html: xdg-open exited with 3", "/home/u/.cache/Marrowick/Kestrane/help/abc"],
    ["a page at a section", "Failed to open Kestrane user guide: /tmp/x/help/ja.html#faq-oversampling-adaa: no handler", "/tmp/x/help"],
    ["a folder with ': ' in its name", "Failed to open Kestrane user guide: /tmp/a: b/help/de.html: failed", "/tmp/a: b/help"],
    ["a failure to write the guide", "Failed to extract Kestrane user guide: No space left on device", null],
    ["another failure", "zev invoke not available", null],
  ])("%s", (_, message, folder) => {
    expect(guideFolderFromFailure(message)).toBe(folder);
  });

  it("says where the guide is, in the page's language; any other failure is shown as it came", async () => {
    const failing = (error: unknown) => ({ product: () => Promise.reject(error) }) as unknown as DeviceClient;
    const notices = new NoticeLists();
    await openUserGuide(failing({ code: "INTERNAL", message: "Failed to open Kestrane user guide: /c/help/x/fr.html: no browser" }), notices, "fr");
    await openUserGuide(failing(new Error("Failed to extract Kestrane user guide: disk full")), notices, "en");
    expect(notices.errors.get()).toEqual([
      "Aucun navigateur n’a pu ouvrir le guide de l’utilisateur. Il a été enregistré dans ce dossier : /c/help/x",
      "Failed to extract Kestrane user guide: disk full",
    ]);
  });
});

describe("support file whose folder no file manager opened", () => {
  it.each([
    // [case, the device's failure, the file named]
    ["the archive", "Failed to open Kestrane support file folder: /home/u/.cache/Marrowick/Kestrane/Support/Kestrane Support.zip: xdg-open exited with status 3", "/home/u/.cache/Marrowick/Kestrane/Support/Kestrane Support.zip"],
    ["as the device's error record", { code: "INTERNAL", message: "Failed to open Kestrane support file folder: /c/a: b/Kestrane Support.zip: no handler" }, "/c/a: b/Kestrane Support.zip"],
    ["a failure to write it", "Failed to create Kestrane support file folder: /c/Support: Permission denied", null],
    ["the guide's failure", "Failed to open Kestrane user guide: /c/help/x/en.html: no browser", null],
  ])("%s", (_, error, file) => {
    expect(supportFileFromFailure(error)).toBe(file);
  });
});
