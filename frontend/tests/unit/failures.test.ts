import { describe, expect, it } from "vitest";
import { localizeFailure } from "../../src/i18n/failures";

// The texts as the device writes them (global_settings.cpp, marrowick_user_presets, notices.cpp).
describe("the device's messages about the user's files", () => {
  it.each([
    ["settings moved aside (a notice)",
      "Kestrane settings file could not be read and was moved aside: /h/.config/Marrowick/Kestrane/settings.json.corrupted-1700000000000",
      "Your settings file could not be read and was moved aside to /h/.config/Marrowick/Kestrane/settings.json.corrupted-1700000000000. Kestrane uses its default settings.",
      "設定ファイルを読み込めなかったため、/h/.config/Marrowick/Kestrane/settings.json.corrupted-1700000000000 に移動しました。Kestrane は既定の設定を使用します。"],
    ["settings unreadable (a notice)",
      "Kestrane settings file cannot be read: /h/c: d/settings.json: Permission denied",
      "Your settings file /h/c: d/settings.json cannot be read (Permission denied). Kestrane uses its default settings and leaves the file as it is; changes are not saved.",
      "設定ファイル /h/c: d/settings.json を読み込めません (Permission denied)。Kestrane は既定の設定を使用し、ファイルはそのまま残します。変更は保存されません。"],
    ["a change refused: unreadable",
      "[INTERNAL] Failed to save Kestrane global settings: /h/settings.json: the file cannot be read: Permission denied",
      "Your settings file /h/settings.json cannot be read (Permission denied). Kestrane uses its default settings and leaves the file as it is; changes are not saved.",
      "設定ファイル /h/settings.json を読み込めません (Permission denied)。Kestrane は既定の設定を使用し、ファイルはそのまま残します。変更は保存されません。"],
    ["a change refused: read-only",
      "[INTERNAL] Failed to save Kestrane global settings: /h/settings.json: the file is read-only",
      "The setting was not saved: your settings file /h/settings.json is read-only, and Kestrane leaves it as it is.",
      "設定は保存されませんでした: 設定ファイル /h/settings.json は読み取り専用のため、Kestrane はそのまま残します。"],
    ["a save that failed",
      "[INTERNAL] Failed to save Kestrane global settings: /h/settings.json: No space left on device",
      "The setting was not saved: /h/settings.json: No space left on device",
      "設定は保存されませんでした: /h/settings.json: No space left on device"],
    ["no folder for settings (HOME unset)",
      "[INTERNAL] The user settings directory cannot be resolved",
      "Settings cannot be saved: the host was started without HOME or XDG_CONFIG_HOME, so Kestrane has no folder for them. It uses its default settings.",
      "設定を保存できません: ホストが HOME も XDG_CONFIG_HOME もない状態で起動されたため、Kestrane には設定用のフォルダーがありません。既定の設定を使用します。"],
    ["presets moved aside",
      "Kestrane user preset file could not be read and was moved aside: /h/user_presets.json.corrupted-5",
      "Your user preset file could not be read and was moved aside to /h/user_presets.json.corrupted-5. The list of user presets starts empty.",
      "ユーザープリセットファイルを読み込めなかったため、/h/user_presets.json.corrupted-5 に移動しました。ユーザープリセットの一覧は空の状態から始まります。"],
    ["presets unreadable",
      "Kestrane user preset file cannot be read: /h/user_presets.json: Is a directory",
      "Your user preset file /h/user_presets.json cannot be read (Is a directory). Your user presets are not shown, and Kestrane leaves the file as it is; new presets are not saved.",
      "ユーザープリセットファイル /h/user_presets.json を読み込めません (Is a directory)。ユーザープリセットは表示されず、Kestrane はファイルをそのまま残します。新しいプリセットは保存されません。"],
    ["a preset refused: read-only",
      "[INTERNAL] Failed to save Kestrane user presets: /h/user_presets.json: the file is read-only",
      "The preset was not saved: your user preset file /h/user_presets.json is read-only, and Kestrane leaves it as it is.",
      "プリセットは保存されませんでした: ユーザープリセットファイル /h/user_presets.json は読み取り専用のため、Kestrane はそのまま残します。"],
    ["a preset refused: unreadable",
      "[INTERNAL] Failed to save Kestrane user presets: /h/user_presets.json: the file cannot be read: Permission denied",
      "Your user preset file /h/user_presets.json cannot be read (Permission denied). Your user presets are not shown, and Kestrane leaves the file as it is; new presets are not saved.",
      "ユーザープリセットファイル /h/user_presets.json を読み込めません (Permission denied)。ユーザープリセットは表示されず、Kestrane はファイルをそのまま残します。新しいプリセットは保存されません。"],
    ["anything else", "[INVALID_ARGUMENT] Preset name must not be empty", "[INVALID_ARGUMENT] Preset name must not be empty",
      "[INVALID_ARGUMENT] Preset name must not be empty"],
  ])("%s", (_, message, english, japanese) => {
    expect(localizeFailure(message, "en")).toBe(english);
    expect(localizeFailure(message, "ja")).toBe(japanese);
  });
});
