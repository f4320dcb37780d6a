/*
 * Tests the background jobs that open the product page and the help guide, write the support
 * archive, and load or save settings and presets. The fixture redirects the home and temporary
 * folders into a fresh directory, so files land there and can be inspected. A fake launcher
 * records what would be opened and can be told to fail. Jobs are run directly through the run_
 * functions to check results and error texts, and through the submit_ functions with wait_for to
 * check that results come back from the background.
 */
#include "kestrane_core_device/background_jobs.hpp"
#include "kestrane_core_device/kestrane_device.hpp"

#include <unistd.h>

#include <array>
#include <condition_variable>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

namespace kestrane_core_device {
namespace {

namespace fs = std::filesystem;

// Records what would be opened; fails with `failure` when set.
class FakeLauncher final : public platform_os::Launcher {
 public:
  std::expected<void, platform_os::OsError> open_and_wait(std::string_view target) override {
    return record("wait", target);
  }
  std::expected<void, platform_os::OsError> open_detached(std::string_view target) override {
    return record("detached", target);
  }
  std::vector<std::string> opened;
  std::optional<std::string> failure;

 private:
  std::expected<void, platform_os::OsError> record(std::string_view how, std::string_view target) {
    // Recorded before the failure check, so refused calls are listed too. The prefix shows which
    // of the two methods was used.
    opened.push_back(fmt::format("{} {}", how, target));
    // `failure` is not used up; it applies to later calls until a test resets it.
    if (failure) return std::unexpected(platform_os::OsError{*failure, 0});
    return {};
  }
};

// Blocks until the job calls its waker, then takes the result. There is no timeout, so a job that
// has already finished when the waker is set must still call it, or the test hangs.
template <class Job>
auto wait_for(Job& job) {
  std::mutex mutex;
  std::condition_variable ready;
  bool woken = false;
  job.set_waker([&] {
    std::lock_guard lock(mutex);
    woken = true;
    // Notifying under the lock keeps the waiter from returning, and destroying `ready`, before
    // notify_all is done.
    ready.notify_all();
  });
  std::unique_lock lock(mutex);
  // The flag covers a wake-up that arrives before this wait starts, as well as spurious ones.
  ready.wait(lock, [&] { return woken; });
  return job.take();
}

// A minimal guide of one page and one asset, so that most help tests do not depend on the built-in
// guide's content.
constexpr std::array<marrowick_help_document::EmbeddedFile, 2> kFiles{{
    {"assets/help.css", "body{}"},
    {"en.html", "<html lang=\"en\"></html>"},
}};
constexpr marrowick_help_document::EmbeddedHelpDocument kGuide{"Kestrane", kFiles};

class BackgroundJobs : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the X characters in place, hence a writable array rather than a string
    // literal.
    char pattern[] = "/tmp/kestrane_jobs_XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    root_ = pattern;
    fs::create_directories(root_ / "home");
    fs::create_directories(root_ / "tmp");
    fs::create_directories(root_ / "reports");
    for (const char* name : kVariables) {
      // Only variables that were set are saved; TearDown leaves the others unset. The XDG ones
      // stay unset during a test, so they cannot lead paths away from the temporary home.
      if (const char* value = std::getenv(name)) saved_.emplace_back(name, value);
      ::unsetenv(name);
    }
    ::setenv("HOME", (root_ / "home").c_str(), 1);
    ::setenv("TMPDIR", (root_ / "tmp").c_str(), 1);
    ::setenv("KESTRANE_HOST_DIAGNOSTIC_REPORTS_DIR", (root_ / "reports").c_str(), 1);
    guide_ = root_ / "home/.cache/Marrowick" / marrowick_help_document::relative_guide_folder(kGuide);
    support_ = root_ / "home/.cache/Marrowick/Kestrane/Support";
    no_logs_.logs.flush = []() -> std::expected<void, std::string> { return {}; };
    no_logs_.logs.collect = [](std::uint32_t, std::uint64_t) -> std::expected<std::vector<fs::path>, std::string> {
      return std::vector<fs::path>{};
    };
  }
  void TearDown() override {
    // Clears everything before restoring, so a variable that a test set but that did not exist
    // before does not remain.
    for (const char* name : kVariables) ::unsetenv(name);
    for (const auto& [name, value] : saved_) ::setenv(name.c_str(), value.c_str(), 1);
    fs::remove_all(root_);
  }

  static constexpr const char* kVariables[] = {"HOME", "TMPDIR", "KESTRANE_HOST_DIAGNOSTIC_REPORTS_DIR",
                                               "XDG_CONFIG_HOME", "XDG_STATE_HOME", "XDG_CACHE_HOME"};
  fs::path root_, guide_, support_;
  std::vector<std::pair<std::string, std::string>> saved_;
  marrowick_support_file::SupportFileOptions no_logs_;
  FakeLauncher launcher_;
};

TEST_F(BackgroundJobs, ProductPageOpensFixedAddressAndWaits) {
  EXPECT_TRUE(run_open_product_page_job(launcher_));
  launcher_.failure = "xdg-open exited with status 4";
  auto failed = run_open_product_page_job(launcher_);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().display(),
            "[INTERNAL] Failed to open Kestrane product page: https://www.marrowick.com/kestrane: "
            "xdg-open exited with status 4");
  // Two entries, because the failed attempt reached the launcher as well.
  EXPECT_EQ(launcher_.opened, std::vector<std::string>(2, "wait https://www.marrowick.com/kestrane"));
}

// Without a section the page itself is opened; with one, a small jump file named after the
// language and section is opened instead.
TEST_F(BackgroundJobs, HelpWritesGuideThenOpensPageOrRedirect) {
  ASSERT_TRUE(run_open_help_job(kGuide, "en.html", std::nullopt, launcher_));
  ASSERT_TRUE(run_open_help_job(kGuide, "en.html", std::string("faq-oversampling-adaa"), launcher_));
  EXPECT_EQ(launcher_.opened,
            (std::vector<std::string>{fmt::format("wait {}", (guide_ / "en.html").string()),
                                      fmt::format("wait {}", (guide_ / "jump-en-faq-oversampling-adaa.html").string())}));

  launcher_.failure = "no browser";
  auto not_opened = run_open_help_job(kGuide, "en.html", std::nullopt, launcher_);
  ASSERT_FALSE(not_opened);
  EXPECT_EQ(not_opened.error().display(),
            fmt::format("[INTERNAL] Failed to open Kestrane user guide: {}: no browser", (guide_ / "en.html").string()));

  // A link planted in place of the guide's folder: nothing is written through it or opened.
  launcher_.opened.clear();
  // The folder from the earlier runs has to go first, since create_symlink fails on an existing
  // path.
  fs::remove_all(guide_);
  fs::create_symlink(root_ / "home", guide_);
  auto not_written = run_open_help_job(kGuide, "en.html", std::nullopt, launcher_);
  ASSERT_FALSE(not_written);
  EXPECT_TRUE(not_written.error().display().starts_with("[INTERNAL] Failed to extract Kestrane user guide: "))
      << not_written.error().display();
  EXPECT_TRUE(launcher_.opened.empty());
  // The link points at the home folder, so a page written through it would turn up here.
  EXPECT_FALSE(fs::exists(root_ / "home" / "en.html"));
}

TEST_F(BackgroundJobs, SupportFileWritesArchiveAndRevealsFolder) {
  ASSERT_TRUE(run_support_file_job(launcher_, no_logs_));
  EXPECT_TRUE(fs::is_regular_file(support_ / "Kestrane Support.zip"));
  EXPECT_EQ(launcher_.opened, (std::vector<std::string>{fmt::format("wait {}", support_.string())}));

  launcher_.failure = "no file browser";
  // Removing the first archive makes the last check of this step meaningful: the file can only be
  // there if the second run wrote it before the launcher failed.
  fs::remove(support_ / "Kestrane Support.zip");
  auto not_revealed = run_support_file_job(launcher_, no_logs_);
  ASSERT_FALSE(not_revealed);
  // The message names the archive, although the launcher is handed its folder.
  EXPECT_EQ(not_revealed.error().display(),
            fmt::format("[INTERNAL] Failed to open Kestrane support file folder: {}: no file browser",
                        (support_ / "Kestrane Support.zip").string()));
  EXPECT_TRUE(fs::is_regular_file(support_ / "Kestrane Support.zip"));

  // Cleared so that the final check covers only the run without a home folder.
  launcher_.opened.clear();
  ::unsetenv("HOME");
  auto no_home = run_support_file_job(launcher_, no_logs_);
  ASSERT_FALSE(no_home);
  EXPECT_EQ(no_home.error().display(), "[INTERNAL] $HOME is not set");
  EXPECT_TRUE(launcher_.opened.empty());
}

TEST_F(BackgroundJobs, SubmittedJobsReturnTheirResults) {
  // Shared ownership lets a submitted job hold the launcher too. The recorder has no lock of its
  // own; waiting for each job before submitting the next keeps its calls from overlapping.
  auto launcher = std::make_shared<FakeLauncher>();
  auto page = submit_open_product_page_job(launcher);
  ASSERT_TRUE(wait_for(page).value());
  auto help = submit_open_help_job(kGuide, "en.html", std::nullopt, launcher);
  ASSERT_TRUE(wait_for(help).value());
  EXPECT_EQ(launcher->opened.size(), 2u);

  KestraneGlobalSettings settings;
  settings.frame_rate = KestraneFrameRate::Fps60;
  auto save = submit_save_settings_job(settings);
  ASSERT_TRUE(wait_for(save).value());
  // Submitted only after the save has finished, so equal settings show a full round trip through
  // the file.
  auto load = submit_load_settings_job();
  EXPECT_EQ(wait_for(load).value(), settings);

  const fs::path presets = root_ / "home" / "user_presets.json";
  const marrowick_user_presets::UserPresetFileLocation location{"Kestrane"};
  auto save_presets = submit_save_presets_job(presets, location, {});
  ASSERT_TRUE(wait_for(save_presets).value());
  // An empty preset list is saved, so loading an empty list proves little by itself; this check
  // shows that a file was written.
  EXPECT_TRUE(fs::is_regular_file(presets));
  auto load_presets = submit_load_presets_job(presets, location);
  EXPECT_TRUE(wait_for(load_presets).value().empty());

  ::unsetenv("HOME");
  auto homeless = submit_save_settings_job(settings);
  // The job itself completes, so value() succeeds; the failure is inside the result it delivers.
  auto saved = wait_for(homeless).value();
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error().display(), "[INTERNAL] The user settings directory cannot be resolved");
}

// Uses a pool with a single thread so that one blocked job holds up the rest, which makes the
// state of each job known at the moment its handle is dropped.
TEST_F(BackgroundJobs, DroppedBeforeStartNeverRunsDroppedWhileRunningFinishes) {
  auto pool = kalvor_worker_pool::Pool::create({.max_threads = 1});
  std::mutex mutex;
  std::condition_variable changed;
  bool started = false, release = false;
  std::vector<std::string> ran;
  auto note = [&](std::string what) {
    std::lock_guard lock(mutex);
    ran.push_back(std::move(what));
  };
  std::optional<BackgroundJob<int>> running = submit_background_job(
      [&] {
        std::unique_lock lock(mutex);
        started = true;
        changed.notify_all();
        changed.wait(lock, [&] { return release; });
        // Appends directly instead of through note(), which would lock the mutex this job already
        // holds.
        ran.push_back("running");
        return 1;
      },
      pool);
  {
    // Without this wait the first job might still be queued when its handle is dropped, and would
    // be withdrawn instead of finishing.
    std::unique_lock lock(mutex);
    changed.wait(lock, [&] { return started; });
  }
  // The only worker is held by the first job until `release` is set, so this one cannot have
  // started when it is dropped.
  std::optional<BackgroundJob<int>> queued = submit_background_job([&] { note("queued"); return 2; }, pool);
  auto last = submit_background_job([&] { note("last"); return 3; }, pool);
  queued.reset();   // not taken yet: withdrawn
  running.reset();  // already running: finishes, result discarded
  {
    std::lock_guard lock(mutex);
    release = true;
    changed.notify_all();
  }
  // The dropped job can no longer be waited for. With one thread, the last job's result shows that
  // the first has finished and no longer uses the locals it captured by reference.
  EXPECT_EQ(wait_for(last).value(), 3);
  std::lock_guard lock(mutex);
  EXPECT_EQ(ran, (std::vector<std::string>{"running", "last"}));
}


// The guide built into the plug-in: every language's page is written with all its assets and
// opened through the launcher; with the section, the jump page lands on the FAQ anchor.
TEST_F(BackgroundJobs, BuiltInGuideOpensEveryLanguagePage) {
  const auto& guide = kestrane_help_document();
  ASSERT_EQ(guide.files.size(), 18u);
  const fs::path folder = root_ / "home/.cache/Marrowick" / marrowick_help_document::relative_guide_folder(guide);
  // Pairs a locale with the page it should select: regions are dropped, as in de-CH to de, while
  // the script in zh-Hans-CN is kept.
  const std::vector<std::pair<std::string, std::string>> locales = {
      {"en-US", "en"}, {"ja-JP", "ja"}, {"de-CH", "de"}, {"fr", "fr"}, {"es-419", "es"}, {"zh-Hans-CN", "zh-Hans"}};
  for (const auto& [locale, language] : locales) {
    const std::string page(marrowick_help_document::file_name(locale));
    ASSERT_TRUE(run_open_help_job(guide, page, std::nullopt, launcher_)) << locale;
    ASSERT_EQ(launcher_.opened.back(), fmt::format("wait {}", (folder / (language + ".html")).string()));
    std::ifstream file(folder / (language + ".html"));
    const std::string html((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    EXPECT_NE(html.find(fmt::format("<html lang=\"{}\">", language)), std::string::npos) << language;
    EXPECT_NE(html.find("<details id=\"faq-oversampling-adaa\">"), std::string::npos) << language;
  }
  for (const auto& file : guide.files) {
    // Compares sizes, not bytes; the pages' content is sampled by the searches above.
    EXPECT_EQ(fs::file_size(folder / file.relative_path), file.content.size()) << file.relative_path;
  }

  ASSERT_TRUE(run_open_help_job(guide, "ja.html", std::string("faq-oversampling-adaa"), launcher_));
  EXPECT_EQ(launcher_.opened.back(), fmt::format("wait {}", (folder / "jump-ja-faq-oversampling-adaa.html").string()));
  std::ifstream jump(folder / "jump-ja-faq-oversampling-adaa.html");
  const std::string redirect((std::istreambuf_iterator<char>(jump)), std::istreambuf_iterator<char>());
  // The target is relative, so the jump page works from whichever folder the guide was written to.
  EXPECT_NE(redirect.find("location.replace(\"./ja.html#faq-oversampling-adaa\")"), std::string::npos);
}

}  // namespace
}  // namespace kestrane_core_device
