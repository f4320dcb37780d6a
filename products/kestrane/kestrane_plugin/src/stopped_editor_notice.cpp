// What the editor's window says once the editor's helper has ended. The page (and its text
// tables) went with the helper, so these few texts live here, one per language of the
// settings' list.
#include <cstdlib>
#include <string_view>

#include "kestrane_core_device/global_settings.hpp"
#include "kestrane_plugin/gui_runtime.hpp"

namespace kestrane_plugin {

namespace {

namespace kcd = kestrane_core_device;

// The views point at string literals, which live as long as the program, so the table can be
// constexpr. text_of copies them into strings before they leave this file.
struct NoticeText {
  kcd::KestraneLanguage language;
  std::string_view tag;
  std::string_view title;
  std::string_view body;
};

// Kept apart from the table because stopped_editor_notice also adds it by name, as the last text
// of every notice.
constexpr NoticeText kEnglish{kcd::KestraneLanguage::En, "en", "The editor stopped",
                              "Click here, or close the plug-in window and open it again, to bring it back."};

constexpr NoticeText kTexts[] = {
    kEnglish,
    {kcd::KestraneLanguage::Ja, "ja", "エディターが停止しました",
     "ここをクリックするか、プラグインウィンドウを閉じてもう一度開くと、エディターが戻ります。"},
    {kcd::KestraneLanguage::De, "de", "Der Editor wurde beendet",
     "Klicken Sie hier oder schließen Sie das Plug-in-Fenster und öffnen Sie es erneut, um ihn zurückzuholen."},
    {kcd::KestraneLanguage::Fr, "fr", "L’éditeur s’est arrêté",
     "Cliquez ici, ou fermez la fenêtre du plug-in et rouvrez-la, pour le faire revenir."},
    {kcd::KestraneLanguage::Es, "es", "El editor se ha detenido",
     "Haga clic aquí, o cierre la ventana del plug-in y vuelva a abrirla, para recuperarlo."},
    {kcd::KestraneLanguage::ZhHans, "zh-Hans", "编辑器已停止", "点击此处，或关闭插件窗口后重新打开，即可恢复编辑器。"},
};

// "system": the language of the environment's locale, as the page takes it.
kcd::KestraneLanguage system_language() {
  std::string_view locale;
  // The first variable that is set and not empty decides, in POSIX order of precedence. With
  // LC_ALL="" and LANG="de_DE.UTF-8" the loop passes over LC_ALL and German is chosen.
  for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    const char* value = std::getenv(name);
    if (value != nullptr && *value != '\0') {
      locale = value;
      break;
    }
  }
  // Taking the prefix of an empty locale is valid and gives an empty view, which falls through to
  // English, as "C" does. "ja_JP.UTF-8" becomes "ja".
  const auto prefix = locale.substr(0, 2);
  if (prefix == "ja") return kcd::KestraneLanguage::Ja;
  if (prefix == "de") return kcd::KestraneLanguage::De;
  if (prefix == "fr") return kcd::KestraneLanguage::Fr;
  if (prefix == "es") return kcd::KestraneLanguage::Es;
  if (prefix == "zh") return kcd::KestraneLanguage::ZhHans;
  return kcd::KestraneLanguage::En;
}

zev::StoppedNotice::Text text_of(const NoticeText& text) {
  return {std::string(text.tag), std::string(text.title), std::string(text.body)};
}

}  // namespace

zev::StoppedNotice stopped_editor_notice(std::move_only_function<void()> reopen) {
  auto language = kcd::load_kestrane_global_settings_blocking().language;
  // System has no row in kTexts, so it must be turned into a real language before the loop looks
  // for a match.
  if (language == kcd::KestraneLanguage::System) language = system_language();
  zev::StoppedNotice notice;
  for (const auto& text : kTexts) {
    // English is skipped here because it is added below; without the second test an English user
    // would get it twice.
    if (text.language == language && text.language != kEnglish.language) notice.texts.push_back(text_of(text));
  }
  // English closes the list in all cases, so the notice is never without a text: German settings
  // give de then en, English settings give en alone.
  notice.texts.push_back(text_of(kEnglish));
  notice.reopen = std::move(reopen);
  return notice;
}

}  // namespace kestrane_plugin
