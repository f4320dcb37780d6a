/*
 * Exercises loading, saving and updating the global settings against real files below a temporary
 * home folder. Tests place a file by hand or through a save, then compare the settings loaded from
 * it, its exact bytes or the names left in its folder. The calls that return a job go through
 * wait_for, while the others hand back their result directly. The write hook and the held notices
 * are shared by the whole process, so the fixture resets the hook after each test, and tests that
 * compare notices clear them first.
 */
#include "kestrane_core_device/global_settings.hpp"

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <future>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "kalvor_test_support/files.hpp"
#include "kalvor_test_support/temp_home.hpp"
#include "marrowick_user_files/notices.hpp"
#include "platform_os/atomic_file.hpp"

namespace kestrane_core_device {
namespace {

namespace fs = std::filesystem;
using kalvor_error::KalvorError;
using kalvor_test_support::read_file;

// The comparison is byte for byte, so key order, two-space indent and the missing final newline
// all count. An unset consent is written as null, whereas an unset enable_gui_bridge is left out
// altogether.
constexpr std::string_view kDefaultFile =
    "{\n"
    "  \"schema_version\": 5,\n"
    "  \"frame_rate\": 30,\n"
    "  \"hover_help\": \"shown\",\n"
    "  \"controls_visibility\": \"closed\",\n"
    "  \"preset_change_zarn_adjust_enabled\": true,\n"
    "  \"language\": \"system\",\n"
    "  \"diagnostics\": {\n"
    "    \"crash_reporting_consent\": null\n"
    "  }\n"
    "}";

// Blocks until the job calls its waker, then takes the result out of the handle. The waker refers
// to a local promise, which stays alive because the function waits for it. There is no time limit,
// so a job that never wakes hangs the test, and a second call of the waker would make set_value
// throw.
template <class T>
T wait_for(kalvor_worker_pool::JobHandle<T>& job) {
  std::promise<void> done;
  auto ready = done.get_future();
  job.set_waker([&done] { done.set_value(); });
  ready.wait();
  auto outcome = job.take();
  EXPECT_TRUE(outcome.has_value());
  return std::move(*outcome);
}

class GlobalSettingsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A fatal failure inside enter() returns only from enter(), so this check is what stops the
    // set-up before file_ is built on a home that was not made.
    ASSERT_NO_FATAL_FAILURE(home_.enter("global_settings"));
    file_ = home_.home() / ".config" / "Marrowick" / "Kestrane" / "settings.json";
  }
  void TearDown() override {
    // The hook is process-wide. Left in place, it would make saves in later tests fail or exit.
    platform_os::set_atomic_write_hook_for_testing({});
    home_.leave();
  }
  // Replaces whatever the file held. The stream is a temporary, closed at the end of its
  // statement, so the bytes are written out before a following load.
  void write_file(std::string_view text) {
    fs::create_directories(file_.parent_path());
    std::ofstream(file_, std::ios::binary) << text;
  }
  // The names in the settings folder besides the file's lock (settings.json.lock).
  std::vector<fs::path> data_files() const {
    // The settings folder has to exist, since the iterator throws otherwise. The order of the
    // names is unspecified, which is why callers expect a single entry.
    std::vector<fs::path> names;
    for (const auto& entry : fs::directory_iterator(file_.parent_path())) {
      if (entry.path().filename() != "settings.json.lock") names.push_back(entry.path().filename());
    }
    return names;
  }

  kalvor_test_support::TempHome home_;
  fs::path file_;
};

TEST_F(GlobalSettingsTest, AMissingFileReadsAsDefaultsAndTheFirstSaveWritesTheDefaultBytes) {
  EXPECT_EQ(load_kestrane_global_settings_blocking(), KestraneGlobalSettings{});
  EXPECT_EQ(load_kestrane_diagnostic_settings_blocking(), CrashReportingConsent::Unset);
  EXPECT_FALSE(fs::exists(file_)) << "reading creates nothing";

  auto save = save_global_settings(KestraneGlobalSettings{});
  ASSERT_TRUE(wait_for(save));
  EXPECT_EQ(read_file(file_), kDefaultFile);

  // An explicit false is not the same as unset: it is written out, and that is the only difference
  // from the default bytes.
  KestraneGlobalSettings bridge_off;
  bridge_off.enable_gui_bridge = false;
  ASSERT_TRUE(run_save_settings_job(bridge_off));
  std::string expected(kDefaultFile);
  // The default text ends in a newline and a brace, so size() - 2 is the place just after the
  // closing brace of diagnostics. The comma goes there, and the old newline then follows the new
  // member.
  expected.insert(expected.size() - 2, ",\n  \"enable_gui_bridge\": false");
  EXPECT_EQ(read_file(file_), expected);
}

// The file lives in the user's configuration folder: XDG_CONFIG_HOME when it is an absolute
// path, else ~/.config (folders made for it are the user's alone); nothing is read from or
// written to the macOS place.
TEST_F(GlobalSettingsTest, TheFileLivesInTheUsersConfigurationFolder) {
  const fs::path library = home_.home() / "Library/Application Support/Marrowick/Kestrane/settings.json";
  fs::create_directories(library.parent_path());
  // The decoy holds frame rate 60 while the default is 30, so reading it by mistake would show in
  // the next comparison.
  std::ofstream(library) << R"({"schema_version": 5, "frame_rate": 60})";
  EXPECT_EQ(load_kestrane_global_settings_blocking(), KestraneGlobalSettings{});

  KestraneGlobalSettings settings;
  settings.frame_rate = KestraneFrameRate::Fps60;
  ASSERT_TRUE(run_save_settings_job(settings));
  EXPECT_EQ(kestrane_global_settings_path(), file_);
  EXPECT_EQ(load_kestrane_global_settings_blocking(), settings);
  // The mask drops the set-id and sticky bits, so that only the ordinary permission bits are
  // compared with 0700. All three levels are checked because the save had to make each of them.
  for (const fs::path& made : {home_.home() / ".config", file_.parent_path().parent_path(), file_.parent_path()}) {
    EXPECT_EQ(fs::status(made).permissions() & fs::perms::all, fs::perms::owner_all) << made;
  }

  kalvor_test_support::ScopedEnv config("XDG_CONFIG_HOME");
  // Neither a relative nor an empty value is used: both fall back to the folder below HOME, as if
  // the variable were not set.
  for (const std::string& value : {std::string("relative/config"), std::string()}) {
    config.set(value);
    EXPECT_EQ(kestrane_global_settings_path(), file_) << value;
  }
  config.set((home_.root() / "config").string());
  const fs::path elsewhere = home_.root() / "config/Marrowick/Kestrane/settings.json";
  EXPECT_EQ(kestrane_global_settings_path(), elsewhere);
  // The file saved earlier with frame rate 60 still lies under .config. Getting defaults here
  // shows that the old place is not consulted once the variable points elsewhere.
  EXPECT_EQ(load_kestrane_global_settings_blocking(), KestraneGlobalSettings{});
  ASSERT_TRUE(run_save_settings_job(settings));
  EXPECT_EQ(read_file(elsewhere), read_file(file_));
  EXPECT_EQ(read_file(library), R"({"schema_version": 5, "frame_rate": 60})") << "left as it was";
}

TEST_F(GlobalSettingsTest, EveryFieldRoundTripsAndUnknownKeysAreDroppedOnSave) {
  // The object form with a null value means the same as the plain string "ja". The unknown key
  // does not stop the file from loading.
  write_file(R"({"schema_version": 5, "language": {"ja": null}, "extra": [1, 2]})");
  KestraneGlobalSettings loaded = load_kestrane_global_settings_blocking();
  EXPECT_EQ(loaded.language, KestraneLanguage::Ja);

  // Every field set below differs from its default, so one that was lost in saving or loading
  // would break the comparison.
  KestraneGlobalSettings changed;
  changed.frame_rate = KestraneFrameRate::Fps60;
  changed.hover_help = KestraneHoverHelp::Hidden;
  changed.controls_visibility = KestraneControlsVisibility::Open;
  changed.preset_change_zarn_adjust_enabled = false;
  changed.language = KestraneLanguage::ZhHans;
  changed.diagnostics.crash_reporting_consent = CrashReportingConsent::Granted;
  changed.enable_gui_bridge = true;
  ASSERT_TRUE(run_save_settings_job(changed));
  EXPECT_EQ(load_kestrane_global_settings_blocking(), changed);
  EXPECT_EQ(load_kestrane_diagnostic_settings_blocking(), CrashReportingConsent::Granted);
  // The save wrote the given settings as a whole and did not merge them into the old file, so
  // "extra" is gone. The language is stored as its exact text, capital H included.
  const std::string text = read_file(file_);
  EXPECT_EQ(text.find("extra"), std::string::npos);
  EXPECT_NE(text.find("\"language\": \"zh-Hans\""), std::string::npos);
  EXPECT_EQ(text.back(), '}');
}

// Each case is one member added to {"schema_version": 5, "frame_rate": 60}: an accepted
// form keeps frame_rate 60 and sets its field; a refused one makes the whole file read as
// the defaults (frame_rate 30).
struct FieldCase {
  std::string member;
  std::optional<KestraneGlobalSettings> expected;  // nothing: the file reads as defaults
};

// Starts from the frame rate that the test file always carries, so a case has to state only what
// its own member changes.
KestraneGlobalSettings base_with(auto&& change) {
  KestraneGlobalSettings settings;
  settings.frame_rate = KestraneFrameRate::Fps60;
  change(settings);
  return settings;
}

TEST_F(GlobalSettingsTest, AcceptedAndRefusedFormsOfEveryField) {
  using S = KestraneGlobalSettings;
  // For members that are accepted but leave the settings as they were, such as an unknown key or a
  // null enable_gui_bridge.
  const auto same = [](S&) {};
  // Frame rate 60 is what separates accepted without effect from refused. With
  // "enable_gui_bridge": null the load gives 60, with 1 it gives 30, though the bridge is unset in
  // both. An enum in object form needs exactly one key with a null value, and names are
  // case-sensitive. A repeated key is refused even if its values agree, inside diagnostics as well
  // as at the top.
  const std::vector<FieldCase> cases = {
      {R"("hover_help": "hidden")", base_with([](S& s) { s.hover_help = KestraneHoverHelp::Hidden; })},
      {R"("hover_help": { "hidden" : null })", base_with([](S& s) { s.hover_help = KestraneHoverHelp::Hidden; })},
      {R"("hover_help": "Hidden")", std::nullopt},
      {R"("hover_help": null)", std::nullopt},
      {R"("controls_visibility": "open")", base_with([](S& s) { s.controls_visibility = KestraneControlsVisibility::Open; })},
      {R"("controls_visibility": {"open": null, "closed": null})", std::nullopt},
      {R"("controls_visibility": {})", std::nullopt},
      {R"("preset_change_zarn_adjust_enabled": false)", base_with([](S& s) { s.preset_change_zarn_adjust_enabled = false; })},
      {R"("preset_change_zarn_adjust_enabled": 0)", std::nullopt},
      {R"("language": "de")", base_with([](S& s) { s.language = KestraneLanguage::De; })},
      {R"("language": {"ja": null})", base_with([](S& s) { s.language = KestraneLanguage::Ja; })},
      {R"("language": {"ja": true})", std::nullopt},
      {R"("language": "EN")", std::nullopt},
      {R"("language": "zh-hans")", std::nullopt},
      {R"("diagnostics": {})", base_with(same)},
      {R"("diagnostics": {"crash_reporting_consent": false, "other": 1})",
       base_with([](S& s) { s.diagnostics.crash_reporting_consent = CrashReportingConsent::Refused; })},
      {R"("diagnostics": {"crash_reporting_consent": null})", base_with(same)},
      {R"("diagnostics": {"crash_reporting_consent": "yes"})", std::nullopt},
      {R"("diagnostics": {"crash_reporting_consent": true, "crash_reporting_consent": true})", std::nullopt},
      {R"("diagnostics": null)", std::nullopt},
      {R"("diagnostics": 1)", std::nullopt},
      {R"("diagnostics": "on")", std::nullopt},
      {R"("enable_gui_bridge": true)", base_with([](S& s) { s.enable_gui_bridge = true; })},
      {R"("enable_gui_bridge": null)", base_with(same)},
      {R"("enable_gui_bridge": 1)", std::nullopt},
      {R"("unknown_key": {"nested": [true]})", base_with(same)},
      {R"("frame_rate": 60, "frame_rate": 60)", std::nullopt},
  };
  for (const auto& c : cases) {
    // Doubled braces stand for literal ones in the format string. The file is written anew for
    // each case, so a copy moved aside by an earlier one does not matter.
    write_file(fmt::format(R"({{"schema_version": 5, "frame_rate": 60, {}}})", c.member));
    EXPECT_EQ(load_kestrane_global_settings_blocking(), c.expected.value_or(KestraneGlobalSettings{})) << c.member;
  }
}

// A file that cannot be used (a hand edit that broke it, an unknown version) reads as the
// defaults and is moved aside under its own name, so that the next change does not destroy it;
// the log and the open editors learn the moved file's name.
TEST_F(GlobalSettingsTest, DamagedFilesReadAsDefaultsAndAreMovedAside) {
  struct Case {
    std::string text;
    std::optional<KestraneFrameRate> rate;  // nothing: unusable, moved aside
  };
  // A whole number that is no known rate, such as 45, leaves the file usable and reads as 30, but
  // a negative, fractional or too large one spoils the file. 4294967356 is 2^32 + 60 and would
  // turn into a valid 60 if cut to 32 bits. The version must be the integer 5, so 5.0 is refused
  // as well. Text that is not valid UTF-8 is refused even in an unknown member.
  const std::vector<Case> cases = {
      {R"({"schema_version": 5})", KestraneFrameRate::Fps30},
      {" \n{\"schema_version\": 5, \"frame_rate\": 60}\n\t ", KestraneFrameRate::Fps60},
      {R"({"schema_version": 5, "frame_rate": 45})", KestraneFrameRate::Fps30},
      {R"({"schema_version": 5, "frame_rate": -1})", std::nullopt},
      {R"({"schema_version": 5, "frame_rate": 60.5})", std::nullopt},
      {R"({"schema_version": 5, "frame_rate": 4294967356})", std::nullopt},
      {R"({"schema_version": 4, "frame_rate": 60})", std::nullopt},
      {R"({"schema_version": 6, "frame_rate": 60})", std::nullopt},
      {R"({"schema_version": 5.0, "frame_rate": 60})", std::nullopt},
      {R"({"frame_rate": 60})", std::nullopt},
      {R"({"schema_version": 5, "frame_rate": 60,})", std::nullopt},
      {R"({"schema_version": 5, "frame_rate": 60} x)", std::nullopt},
      {R"({"schema_version": 5, "frame_rate": 60}{})", std::nullopt},
      {R"({"schema_version": 5, "schema_version": 5, "frame_rate": 60})", std::nullopt},
      {"{\"schema_version\": 5, \"frame_rate\": 60, \"x\": \"\xff\"}", std::nullopt},
      {"{\"schema_version\": 5, \"frame_rate\": 60, \"\xc3\x28\": 1}", std::nullopt},
      {R"([5, 60])", std::nullopt},
      {R"({"schema_version": 5, "frame_rate": 60)", std::nullopt},
      {"", std::nullopt},
  };
  const fs::path folder = file_.parent_path();
  for (const auto& c : cases) {
    // The folder is emptied for each case, so that the single entry expected below can only come
    // from this one.
    fs::remove_all(folder);
    write_file(c.text);
    // Notices are held across loads, so those of the previous case would otherwise be counted
    // again.
    marrowick_user_files::clear_held_user_file_notices_for_testing();
    EXPECT_EQ(load_kestrane_global_settings_blocking().frame_rate, c.rate.value_or(KestraneFrameRate::Fps30)) << c.text;
    const auto entries = data_files();
    ASSERT_EQ(entries.size(), 1u) << c.text;
    // The rate alone cannot tell the outcomes apart, as 30 may come from a usable file or from the
    // defaults. The file name and the notices decide it.
    if (c.rate) {
      EXPECT_EQ(entries[0], "settings.json") << c.text;
      EXPECT_EQ(read_file(file_), c.text) << "a usable file is never rewritten by a load";
      EXPECT_TRUE(marrowick_user_files::held_user_file_notices().empty());
      continue;
    }
    ASSERT_TRUE(entries[0].string().starts_with("settings.json.corrupted-")) << entries[0];
    EXPECT_EQ(read_file(folder / entries[0]), c.text);
    // Comparing the whole list also proves that the load raised one notice and no more, with the
    // full path of the moved file.
    EXPECT_EQ(marrowick_user_files::held_user_file_notices(),
              (std::vector<marrowick_user_files::UserFileNotice>{
                  {"user_file.moved_aside", fmt::format("Kestrane settings file could not be read and was moved aside: {}",
                                                        (folder / entries[0]).string())}}));
    // The next change starts from the defaults and leaves the moved file alone.
    ASSERT_TRUE(update_global_settings_blocking({}));
    EXPECT_EQ(read_file(folder / entries[0]), c.text);
    EXPECT_EQ(read_file(file_), kDefaultFile);
  }
  // A folder where the file should be is no file at all, and stays.
  fs::remove_all(folder);
  // This makes settings.json itself a folder, which must neither be moved aside nor stop the load.
  fs::create_directories(file_);
  EXPECT_EQ(load_kestrane_global_settings_blocking(), KestraneGlobalSettings{});
  EXPECT_TRUE(fs::is_directory(file_));
}

TEST_F(GlobalSettingsTest, SavingAnUnknownSchemaIsRefusedAndWritesNothing) {
  write_file(R"({"schema_version": 5, "frame_rate": 60})");
  KestraneGlobalSettings future;
  // The version is part of the settings value, so a caller can set it. A save has to check it
  // before touching the file.
  future.schema_version = 6;
  auto save = save_global_settings(future);
  auto saved = wait_for(save);
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error().display(), "[DATA_LOSS] Unsupported Kestrane global settings schema version: 6");
  // The change itself reports success here. The refusal comes from a check of the version after
  // the change has run, so a callback cannot bring in an unsupported one.
  auto updated = update_global_settings_blocking([](KestraneGlobalSettings& s) -> std::expected<void, KalvorError> {
    s.schema_version = 4;
    return {};
  });
  ASSERT_FALSE(updated);
  EXPECT_EQ(updated.error().message(), "Unsupported Kestrane global settings schema version: 4");
  EXPECT_EQ(read_file(file_), R"({"schema_version": 5, "frame_rate": 60})");
}

TEST_F(GlobalSettingsTest, WithoutAHomeFolderReadsGiveDefaultsAndSavesFail) {
  ::unsetenv("HOME");
  // The lost home is no error for readers, which get the defaults. Only the calls that need to
  // write report it.
  EXPECT_EQ(resolve_settings_folder(), std::nullopt);
  auto load = load_global_settings();
  EXPECT_EQ(wait_for(load), KestraneGlobalSettings{});
  EXPECT_EQ(load_kestrane_diagnostic_settings_blocking(), CrashReportingConsent::Unset);
  auto saved = run_save_settings_job(KestraneGlobalSettings{});
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error().display(), "[INTERNAL] The user settings directory cannot be resolved");
  // The flag shows that the update gives up before running the change. It is captured by
  // reference, so the job has to be waited for before this scope ends.
  bool changed = false;
  auto update = update_global_settings([&changed](KestraneGlobalSettings&) -> std::expected<void, KalvorError> {
    changed = true;
    return {};
  });
  auto updated = wait_for(update);
  ASSERT_FALSE(updated);
  EXPECT_EQ(updated.error().display(), "[INTERNAL] The user settings directory cannot be resolved");
  EXPECT_FALSE(changed);
}

TEST_F(GlobalSettingsTest, LanguageTextsAreExact) {
  // This pins the order of supported_languages() along with the texts, and the loop checks that
  // each text parses back to its own language.
  std::vector<std::string> texts;
  for (const KestraneLanguage language : supported_languages()) {
    texts.emplace_back(language_text(language));
    EXPECT_EQ(parse_language_setting(language_text(language)), language);
  }
  EXPECT_EQ(texts, (std::vector<std::string>{"system", "en", "ja", "de", "fr", "es", "zh-Hans"}));
  // Parsing neither trims spaces nor ignores case, and the empty string is not taken as "system".
  // The error repeats the refused text unchanged.
  for (const std::string_view refused : {"EN", "zh-hans", " en", "en ", "", "english"}) {
    auto parsed = parse_language_setting(refused);
    ASSERT_FALSE(parsed) << refused;
    EXPECT_EQ(parsed.error().display(), fmt::format("[INVALID_ARGUMENT] Unsupported Kestrane language: {}", refused));
  }
}

TEST_F(GlobalSettingsTest, AFailedChangeOrSaveLeavesTheOldFile) {
  // Granted differs from the default, so a write of the defaults that slipped through below would
  // be noticed.
  KestraneGlobalSettings granted;
  granted.diagnostics.crash_reporting_consent = CrashReportingConsent::Granted;
  ASSERT_TRUE(run_save_settings_job(granted));
  const std::string before = read_file(file_);

  // The error returned by the change comes back to the caller as it is, and nothing is saved.
  auto refused = update_global_settings_blocking([](KestraneGlobalSettings& s) -> std::expected<void, KalvorError> {
    auto language = parse_language_setting("EN");
    if (!language) return std::unexpected(language.error());
    s.language = *language;
    return {};
  });
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(), "Unsupported Kestrane language: EN");

  // A nonzero errno value from the hook makes the write fail with that error. ENOSPC then supplies
  // the system's text at the end of the message.
  platform_os::set_atomic_write_hook_for_testing([](const fs::path&) { return ENOSPC; });
  auto saved = run_save_settings_job(KestraneGlobalSettings{});
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error().display(),
            fmt::format("[INTERNAL] Failed to save Kestrane global settings: {}: No space left on device", file_.string()));

  EXPECT_EQ(read_file(file_), before);
  EXPECT_EQ(load_kestrane_diagnostic_settings_blocking(), CrashReportingConsent::Granted);
  EXPECT_EQ(data_files(), std::vector<fs::path>{"settings.json"}) << "no temporary file is left";
}

TEST_F(GlobalSettingsTest, AFolderInTheWayIsReportedWithItsPath) {
  // Only the parent folder is made, so that the next line can put a plain file under the name of
  // the settings folder and block its creation.
  fs::create_directories(file_.parent_path().parent_path());
  std::ofstream(file_.parent_path()) << "a file where the folder belongs";
  auto saved = run_save_settings_job(KestraneGlobalSettings{});
  ASSERT_FALSE(saved);
  // Just the beginning is compared, because the reason given by the system follows the path.
  EXPECT_TRUE(saved.error().message().starts_with(
      fmt::format("Failed to create Kestrane global settings directory: {}: ", file_.parent_path().string())))
      << saved.error().message();
}

TEST_F(GlobalSettingsTest, ACrashBetweenWriteAndRenameKeepsTheOldSettings) {
  // This style starts the child by running the test program again instead of relying on a bare
  // fork, which is risky once other threads exist.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  KestraneGlobalSettings granted;
  granted.diagnostics.crash_reporting_consent = CrashReportingConsent::Granted;
  ASSERT_TRUE(run_save_settings_job(granted));
  const std::string before = read_file(file_);

  // _exit skips destructors and exit handlers, so the save gets no chance to tidy up, much as in a
  // real crash. Exit code 7 proves that the hook was reached.
  EXPECT_EXIT(
      {
        platform_os::set_atomic_write_hook_for_testing([](const fs::path&) -> int { ::_exit(7); });
        (void)run_save_settings_job(KestraneGlobalSettings{});
      },
      ::testing::ExitedWithCode(7), "");

  EXPECT_EQ(read_file(file_), before);
  EXPECT_EQ(load_kestrane_diagnostic_settings_blocking(), CrashReportingConsent::Granted);
}

TEST_F(GlobalSettingsTest, ChangesMadeAtTheSameTimeAllLand) {
  using Change = SettingsChange;
  // Wraps a plain edit as a change that always succeeds, so the list below needs to name only the
  // fields.
  const auto ok = [](auto apply) -> Change {
    return [apply](KestraneGlobalSettings& s) -> std::expected<void, KalvorError> {
      apply(s);
      return {};
    };
  };
  // Each change touches a different field, so the final result does not depend on the order in
  // which they run. If one update read the file before another had written it, the later write
  // would put that other field back to its default.
  const std::vector<Change> changes = {
      ok([](KestraneGlobalSettings& s) { s.frame_rate = KestraneFrameRate::Fps60; }),
      ok([](KestraneGlobalSettings& s) { s.hover_help = KestraneHoverHelp::Hidden; }),
      ok([](KestraneGlobalSettings& s) { s.controls_visibility = KestraneControlsVisibility::Open; }),
      ok([](KestraneGlobalSettings& s) { s.preset_change_zarn_adjust_enabled = false; }),
      ok([](KestraneGlobalSettings& s) { s.language = KestraneLanguage::Fr; }),
      ok([](KestraneGlobalSettings& s) { s.diagnostics.crash_reporting_consent = CrashReportingConsent::Refused; }),
      ok([](KestraneGlobalSettings& s) { s.enable_gui_bridge = true; }),
  };
  std::vector<kalvor_worker_pool::JobHandle<std::expected<KestraneGlobalSettings, KalvorError>>> jobs;
  // All updates are started before the first is waited for. Waiting inside this loop would run
  // them one after another and prove nothing about overlap.
  for (const auto& change : changes) jobs.push_back(update_global_settings(change));
  for (auto& job : jobs) EXPECT_TRUE(wait_for(job));

  // The expected value comes from applying the same changes in turn to fresh defaults.
  KestraneGlobalSettings all;
  for (const auto& change : changes) ASSERT_TRUE(change(all));
  EXPECT_EQ(load_kestrane_global_settings_blocking(), all);
}

// settings.json linked from a dotfile manager's folder: changes replace the file the link leads
// to and keep the link; a broken file there is moved aside in its own folder and the next change
// writes a new one where the link leads.
TEST_F(GlobalSettingsTest, ALinkedFileIsChangedWhereTheLinkLeadsAndTheLinkStays) {
  const fs::path dotfiles = home_.home() / "dotfiles";
  const fs::path kept = dotfiles / "kestrane.json";
  fs::create_directories(dotfiles);
  fs::create_directories(file_.parent_path());
  std::ofstream(kept) << R"({"schema_version": 5, "frame_rate": 60})";
  // A relative target is resolved from the folder that holds the link. Three steps up from
  // .config/Marrowick/Kestrane lead to the home folder, and from there into dotfiles.
  fs::create_symlink("../../../dotfiles/kestrane.json", file_);

  const auto hide_help = [](KestraneGlobalSettings& s) -> std::expected<void, KalvorError> {
    s.hover_help = KestraneHoverHelp::Hidden;
    return {};
  };
  ASSERT_TRUE(update_global_settings_blocking(hide_help));
  // A rename onto settings.json itself would have replaced the link with a plain file.
  ASSERT_TRUE(fs::is_symlink(file_));
  EXPECT_EQ(fs::read_symlink(file_), "../../../dotfiles/kestrane.json");
  const auto saved = load_kestrane_global_settings_blocking();
  // The rate of 60 was only in the linked file, so the update must have read through the link
  // before it wrote.
  EXPECT_EQ(saved.frame_rate, KestraneFrameRate::Fps60);
  EXPECT_EQ(saved.hover_help, KestraneHoverHelp::Hidden);
  EXPECT_NE(read_file(kept).find("\"hover_help\": \"hidden\""), std::string::npos);

  // The trailing comma makes the JSON invalid. Writing to the target directly leaves the link
  // untouched.
  std::ofstream(kept, std::ios::trunc) << R"({"schema_version": 5, "frame_rate": 60,})";
  marrowick_user_files::clear_held_user_file_notices_for_testing();
  EXPECT_EQ(load_kestrane_global_settings_blocking(), KestraneGlobalSettings{});
  ASSERT_TRUE(fs::is_symlink(file_));
  std::vector<fs::path> moved;
  for (const auto& entry : fs::directory_iterator(dotfiles)) moved.push_back(entry.path());
  // One entry means that the broken file no longer has its old name and that no lock or temporary
  // file was left beside it. The link now leads to nothing.
  ASSERT_EQ(moved.size(), 1u);
  EXPECT_TRUE(moved[0].filename().string().starts_with("kestrane.json.corrupted-")) << moved[0];
  EXPECT_EQ(read_file(moved[0]), R"({"schema_version": 5, "frame_rate": 60,})");
  // The notice names the moved file where it is, not by the link's way there ("Kestrane/../..").
  const auto notices = marrowick_user_files::held_user_file_notices();
  ASSERT_EQ(notices.size(), 1u);
  EXPECT_EQ(notices[0].code, "user_file.moved_aside");
  // The canonical folder is used because the path to the temporary home may itself contain links.
  EXPECT_EQ(notices[0].message, fmt::format("Kestrane settings file could not be read and was moved aside: {}",
                                            (fs::canonical(dotfiles) / moved[0].filename()).string()));
  // The link dangles at this point, so the update starts from defaults and has to create the
  // target again without replacing the link.
  ASSERT_TRUE(update_global_settings_blocking(hide_help));
  ASSERT_TRUE(fs::is_symlink(file_));
  EXPECT_EQ(load_kestrane_global_settings_blocking().hover_help, KestraneHoverHelp::Hidden);
}

}  // namespace
}  // namespace kestrane_core_device
