// What the editor's window says once its helper has ended: the settings' language first, the
// environment's for "system", English always last (for fonts that lack the other's script).
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "kestrane_plugin/gui_runtime.hpp"

namespace kestrane_plugin {
namespace {

namespace fs = std::filesystem;

class StoppedEditorNotice : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps test processes running side by side out of each other's folder.
    root_ = fs::temp_directory_path() / ("kestrane_stopped_notice_" + std::to_string(::getpid()));
    fs::create_directories(root_ / "Marrowick" / "Kestrane");
    // The locale variables are cleared as well: LC_ALL and LC_MESSAGES rank above LANG, so an
    // inherited value could override the LANG a case sets.
    for (const char* name : {"XDG_CONFIG_HOME", "LC_ALL", "LC_MESSAGES", "LANG"}) {
      const char* value = std::getenv(name);
      saved_.emplace_back(name, value ? std::optional<std::string>(value) : std::nullopt);
      ::unsetenv(name);
    }
    ::setenv("XDG_CONFIG_HOME", root_.c_str(), 1);
  }
  void TearDown() override {
    for (const auto& [name, value] : saved_) {
      if (value) ::setenv(name.c_str(), value->c_str(), 1);
      else ::unsetenv(name.c_str());
    }
    // The error_code overload keeps a failed cleanup from throwing out of TearDown.
    std::error_code ignored;
    fs::remove_all(root_, ignored);
  }
  // Replaces the whole settings file, so the last call wins. The stream is a temporary, closed at
  // the end of the statement, so the text is written out before the notice is asked for. The
  // language goes in unescaped and must not hold quotes or backslashes.
  void settings(const std::string& language) const {
    std::ofstream(root_ / "Marrowick" / "Kestrane" / "settings.json")
        << R"({"schema_version": 5, "language": ")" << language << R"("})";
  }
  // Keeps the order of the texts, so comparing with a case's list also checks which language comes
  // first.
  static std::vector<std::string> languages(const zev::StoppedNotice& notice) {
    std::vector<std::string> out;
    for (const auto& text : notice.texts) out.push_back(text.language);
    return out;
  }

  fs::path root_;
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

TEST_F(StoppedEditorNotice, SpeaksTheSettingsLanguageThenEnglish) {
  struct Case {
    std::string setting;
    const char* locale;  // LANG, for "system"
    std::vector<std::string> expected;
  };
  // English appears once when it is also the chosen language, not twice. For "system", both a C
  // locale and no LANG at all leave English alone.
  const std::vector<Case> cases{
      {"ja", nullptr, {"ja", "en"}},          {"zh-Hans", nullptr, {"zh-Hans", "en"}},
      {"de", nullptr, {"de", "en"}},          {"en", nullptr, {"en"}},
      {"system", "fr_FR.UTF-8", {"fr", "en"}}, {"system", "es_ES.UTF-8", {"es", "en"}},
      {"system", "C.UTF-8", {"en"}},           {"system", nullptr, {"en"}},
  };
  for (const auto& c : cases) {
    settings(c.setting);
    // Each case sets or clears LANG itself; otherwise the null case would inherit the locale of
    // the one before.
    if (c.locale) ::setenv("LANG", c.locale, 1);
    else ::unsetenv("LANG");
    int reopened = 0;
    auto notice = stopped_editor_notice([&] { ++reopened; });
    EXPECT_EQ(languages(notice), c.expected) << c.setting << " " << (c.locale ? c.locale : "-");
    for (const auto& text : notice.texts) EXPECT_FALSE(text.title.empty() || text.body.empty()) << text.language;
    ASSERT_TRUE(notice.reopen);
    notice.reopen();
    // Exactly one: building the notice must not call the callback, and reopen must call it once.
    EXPECT_EQ(reopened, 1);
  }
  // Every language of the settings' list has its own text.
  for (const char* language : {"ja", "de", "fr", "es", "zh-Hans"}) {
    settings(language);
    const auto notice = stopped_editor_notice([] {});
    // Asserted first because front and back are only two different texts when there are two: the
    // language's own and the English one. Equal titles would mean a translation is missing.
    ASSERT_EQ(notice.texts.size(), 2u) << language;
    EXPECT_NE(notice.texts.front().title, notice.texts.back().title) << language;
  }
}

}  // namespace
}  // namespace kestrane_plugin
