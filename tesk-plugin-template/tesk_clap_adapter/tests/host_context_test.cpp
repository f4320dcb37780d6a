/*
 * Checks how the adapter works out which host it runs in, from the host's reported name, the
 * executable path and an optional AU bundle identifier. Detection first yields the wrapper format
 * and a stored host; `host()` then combines that with whatever identifier the writer has set by
 * the time of the call. Most tests pass fixed system facts, so the result does not depend on the
 * machine, while one compares against the running system. The last test feeds the wrapper's
 * composed host name back into detection.
 */
#include "tesk_clap_adapter/host_context.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "platform_os/system.hpp"
#include "tesk_clap_adapter/host_wrapper_contract.hpp"

namespace tesk_clap_adapter {
namespace {

using F = HostFamily;
constexpr HostVersion none = HostVersion::none();
// A version with a major number alone differs from one with a minor of 0: the first prints as
// "11", the second as "65535.0".
constexpr HostVersion v(std::uint16_t major) { return HostVersion::of(major); }
constexpr HostVersion v(std::uint16_t major, std::uint16_t minor) { return HostVersion::of(major, minor); }

// Supplies a chosen path with a constant system description, so that detection never looks at the
// real process.
SystemFacts facts_at(std::string path) {
  return SystemFacts{std::move(path), SystemContext{"14.5", "macos", "x86_64"}};
}

// A family's position in this list is its numeric code, so inserting or moving an entry changes
// the codes after it.
TEST(HostFamily, CodesAndNamesAreFixed) {
  const std::string_view names[] = {
      "ableton-live",       "adobe-audition",    "adobe-premiere",         "apple-au-lab",
      "apple-auval",        "apple-final-cut",   "apple-garage-band",      "apple-info-helper",
      "apple-logic",        "apple-mainstage",   "ardour",                 "bitwig-studio",
      "cakewalk-by-bandlab", "cakewalk-sonar",   "davinci-resolve",        "digital-performer",
      "fl-studio",          "juce-audio-plugin-host", "luna",              "magix-samplitude",
      "magix-sequoia",      "muse-receptor",     "ni-maschine",            "pluginval",
      "pro-tools",          "pyramix",           "reason",                 "renoise",
      "reaper",             "sadie",             "steinberg-cubase",       "steinberg-cubase-bridged",
      "steinberg-nuendo",   "steinberg-test-host", "steinberg-wavelab",    "studio-one",
      "tracktion",          "tracktion-waveform", "vb-vst-scanner",        "vienna-ensemble-pro",
      "waveburner",         "unknown",
  };
  // Fatal on a mismatch, because the loop below indexes the list up to host_family_count.
  ASSERT_EQ(std::size(names), host_family_count);
  for (std::size_t code = 0; code < host_family_count; ++code) {
    EXPECT_EQ(name(static_cast<F>(code)), names[code]) << code;
  }
  // Spot checks of absolute codes. If the enum and the list were reordered together, the loop
  // above would still pass, but these numbers could shift.
  EXPECT_EQ(static_cast<int>(F::Luna), 18);
  EXPECT_EQ(static_cast<int>(F::SteinbergCubase), 30);
  EXPECT_EQ(static_cast<int>(F::Unknown), 41);
  EXPECT_EQ(fmt::format("{}", F::SteinbergCubase), "steinberg-cubase");
}

// Ties together three things per format: its code, its printed name and the suffix that a wrapper
// adds to the host's name. Unknown has an empty suffix, so there is nothing to remove from a
// native host's name.
TEST(PluginFormat, CodesNamesSuffixesAndDetection) {
  struct Case {
    PluginFormat format;
    int code;
    std::string_view name;
    std::string_view suffix;
  };
  const Case cases[] = {
      {PluginFormat::Vst3, 0, "vst3", " (CLAP-as-VST3)"},
      {PluginFormat::Au, 1, "au", " (CLAP-as-AUv2)"},
      {PluginFormat::Aax, 2, "aax", " (CLAP-as-AAX)"},
      {PluginFormat::Unknown, 3, "unknown", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(static_cast<int>(c.format), c.code);
    EXPECT_EQ(name(c.format), c.name);
    EXPECT_EQ(fmt::format("{}", c.format), c.name);
    EXPECT_EQ(wrapper_suffix(c.format), c.suffix);
  }
  struct Detect {
    std::string_view host_name;
    PluginFormat format;
  };
  // The marker is looked for anywhere in the name and without regard to case, but its hyphens are
  // required: "CLAP-As-VST3-Wrapper" counts as VST3 and "clap as vst3" does not. "CLAP-as-AUv2" is
  // found through its beginning, "clap-as-au".
  const Detect detects[] = {
      {"Bitwig Studio (CLAP-as-VST3)", PluginFormat::Vst3},
      {"x (clap-AS-vst3)", PluginFormat::Vst3},
      {"Logic Pro (CLAP-as-AUv2)", PluginFormat::Au},
      {"clap-as-au clap-as-vst3", PluginFormat::Vst3},  // vst3 is tried first
      {"Pro Tools (CLAP-as-AAX)", PluginFormat::Aax},
      {"CLAP-As-VST3-Wrapper", PluginFormat::Vst3},
      {"REAPER", PluginFormat::Unknown},
      {"", PluginFormat::Unknown},
      {"clap as vst3", PluginFormat::Unknown},
  };
  for (const auto& d : detects) {
    EXPECT_EQ(detect_plugin_format(d.host_name), d.format) << d.host_name;
  }
}

TEST(HostVersion, Text) {
  EXPECT_EQ(none.text(), "unknown");
  EXPECT_EQ(v(11).text(), "11");
  EXPECT_EQ(v(9, 5).text(), "9.5");
  EXPECT_EQ(fmt::format("{}", v(65535, 0)), "65535.0");
}

// Every rule of the host table, reached through the executable path, in table order.
TEST(HostTable, EveryRuleIdentifiesItsExecutable) {
  struct Case {
    std::string path;
    std::string_view name;
    HostVersion version;
    F family;
  };
  const std::string app = "/Applications/";
  // Rules are tried in order, so a narrow one has to stand before a broad one. "Cubase 8.5" also
  // contains "Cubase 8" and would be reported as version 8 if that rule came first. Releases
  // without a rule of their own, such as Live 12 or Cubase 13, fall through to the family's
  // general rule and get no version. For Live the number can come only from the bundle's
  // directory, since the executable is just called "Live".
  const Case cases[] = {
      {app + "Final Cut Pro.app/Contents/MacOS/Final Cut Pro", "Final Cut", none, F::AppleFinalCut},
      {app + "Final Cut Pro Trial.app/Contents/MacOS/Final Cut Pro Trial", "Final Cut", none, F::AppleFinalCut},
      {app + "Ableton Live 6.app/Contents/MacOS/Live", "Ableton Live 6", v(6), F::AbletonLive},
      {app + "Ableton Live 7.app/Contents/MacOS/Live", "Ableton Live 7", v(7), F::AbletonLive},
      {app + "Ableton Live 8.app/Contents/MacOS/Live", "Ableton Live 8", v(8), F::AbletonLive},
      {app + "Ableton Live 9 Suite.app/Contents/MacOS/Live", "Ableton Live 9", v(9), F::AbletonLive},
      {app + "Ableton Live 10 Suite.app/Contents/MacOS/Live", "Ableton Live 10", v(10), F::AbletonLive},
      {app + "Ableton Live 11 Suite.app/Contents/MacOS/Live", "Ableton Live 11", v(11), F::AbletonLive},
      {app + "Ableton Live 12 Suite.app/Contents/MacOS/Live", "Ableton Live", none, F::AbletonLive},
      {app + "Adobe Audition 2024/Adobe Audition 2024.app/Contents/MacOS/Adobe Audition 2024", "Adobe Audition",
       none, F::AdobeAudition},
      {app + "Adobe Premiere Pro 2024/Adobe Premiere Pro 2024.app/Contents/MacOS/Adobe Premiere Pro 2024",
       "Adobe Premiere", none, F::AdobePremiere},
      {app + "GarageBand.app/Contents/MacOS/GarageBand", "Apple GarageBand", none, F::AppleGarageBand},
      {app + "Logic Pro X.app/Contents/MacOS/Logic Pro X", "Apple Logic", none, F::AppleLogic},
      {app + "MainStage 3.app/Contents/MacOS/MainStage 3", "Apple MainStage", none, F::AppleMainstage},
      {app + "AU Lab.app/Contents/MacOS/AU Lab", "AU Lab", none, F::AppleAuLab},
      {app + "Pro Tools.app/Contents/MacOS/Pro Tools", "ProTools", none, F::ProTools},
      {app + "Nuendo 3.app/Contents/MacOS/Nuendo 3", "Steinberg Nuendo 3", v(3), F::SteinbergNuendo},
      {app + "Nuendo 4.app/Contents/MacOS/Nuendo 4", "Steinberg Nuendo 4", v(4), F::SteinbergNuendo},
      {app + "Nuendo 5.app/Contents/MacOS/NUENDO 5", "Steinberg Nuendo 5", v(5), F::SteinbergNuendo},
      {app + "Nuendo 13.app/Contents/MacOS/Nuendo 13", "Steinberg Nuendo", none, F::SteinbergNuendo},
      {app + "Cubase 4.app/Contents/MacOS/Cubase 4", "Steinberg Cubase 4", v(4), F::SteinbergCubase},
      {app + "Cubase 5.app/Contents/MacOS/Cubase 5", "Steinberg Cubase 5", v(5), F::SteinbergCubase},
      {app + "Cubase 6.app/Contents/MacOS/Cubase 6", "Steinberg Cubase 6", v(6), F::SteinbergCubase},
      {app + "Cubase 7.app/Contents/MacOS/Cubase 7", "Steinberg Cubase 7", v(7), F::SteinbergCubase},
      {app + "Cubase 8.5.app/Contents/MacOS/Cubase 8.5", "Steinberg Cubase 8.5", v(8, 5), F::SteinbergCubase},
      {app + "Cubase 8.app/Contents/MacOS/Cubase 8", "Steinberg Cubase 8", v(8), F::SteinbergCubase},
      {app + "Cubase 9.5.app/Contents/MacOS/Cubase 9.5", "Steinberg Cubase 9.5", v(9, 5), F::SteinbergCubase},
      {app + "Cubase 9.app/Contents/MacOS/Cubase 9", "Steinberg Cubase 9", v(9), F::SteinbergCubase},
      {app + "Cubase 10.5.app/Contents/MacOS/Cubase 10.5", "Steinberg Cubase 10.5", v(10, 5), F::SteinbergCubase},
      {app + "Cubase 10.app/Contents/MacOS/Cubase 10", "Steinberg Cubase 10", v(10), F::SteinbergCubase},
      {app + "Cubase 13.app/Contents/MacOS/Cubase 13", "Steinberg Cubase", none, F::SteinbergCubase},
      {app + "WaveLab 7.app/Contents/MacOS/WaveLab 7", "Steinberg Wavelab 7", v(7), F::SteinbergWavelab},
      {app + "WaveLab 8.app/Contents/MacOS/WaveLab 8", "Steinberg Wavelab 8", v(8), F::SteinbergWavelab},
      {app + "WaveLab Pro 12.app/Contents/MacOS/WaveLab Pro 12", "Steinberg Wavelab", none, F::SteinbergWavelab},
      {app + "WaveBurner.app/Contents/MacOS/WaveBurner", "WaveBurner", none, F::Waveburner},
      {app + "Digital Performer.app/Contents/MacOS/DP", "DigitalPerformer", none, F::DigitalPerformer},
      {app + "REAPER.app/Contents/MacOS/REAPER", "Reaper", none, F::Reaper},
      {app + "Reason 12.app/Contents/MacOS/Reason 12", "Reason", none, F::Reason},
      {app + "Studio One 6.app/Contents/MacOS/Studio One 6", "Studio One", none, F::StudioOne},
      {app + "Waveform 13.app/Contents/MacOS/Waveform 13", "Tracktion Waveform", none, F::TracktionWaveform},
      {app + "Tracktion 3.app/Contents/MacOS/Tracktion 3", "Tracktion 3", v(3), F::Tracktion},
      {app + "Tracktion 7.app/Contents/MacOS/Tracktion 7", "Tracktion", none, F::Tracktion},
      {app + "Renoise.app/Contents/MacOS/Renoise", "Renoise", none, F::Renoise},
      {app + "DaVinci Resolve/DaVinci Resolve.app/Contents/MacOS/Resolve", "DaVinci Resolve", none, F::DavinciResolve},
      {app + "Bitwig Studio.app/Contents/MacOS/BitwigStudio", "Bitwig Studio", none, F::BitwigStudio},
      {app + "FL Studio 21.app/Contents/MacOS/OsxFL", "FL Studio", none, F::FlStudio},
      {app + "pluginval.app/Contents/MacOS/pluginval", "pluginval", none, F::Pluginval},
      {app + "AudioPluginHost.app/Contents/MacOS/AudioPluginHost", "JUCE AudioPluginHost", none,
       F::JuceAudioPluginHost},
      {app + "LUNA.app/Contents/MacOS/Universal Audio Host", "LUNA", none, F::Luna},
      {"/opt/uad/bin/luna", "LUNA", none, F::Luna},
      {app + "Native Instruments/Maschine 2/Maschine 2.app/Contents/MacOS/Maschine 2", "NI Maschine", none,
       F::NiMaschine},
      {app + "Vienna Ensemble Pro.app/Contents/MacOS/Vienna Ensemble Pro", "Vienna Ensemble Pro", none,
       F::ViennaEnsemblePro},
      {"/usr/bin/auvaltool", "auval", none, F::AppleAuval},
      {"/System/Library/Frameworks/AudioToolbox.framework/XPCServices/com.apple.audio.InfoHelper.xpc/Contents/"
       "MacOS/com.apple.audio.InfoHelper",
       "com.apple.audio.InfoHelper", none, F::AppleInfoHelper},
      // Loose patterns decide as written: the file name Deliverance contains "live".
      {app + "Deliverance.app/Contents/MacOS/Deliverance", "Ableton Live", none, F::AbletonLive},
      {"/usr/bin/qtractor", "Unknown", none, F::Unknown},
      {"", "Unknown", none, F::Unknown},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    const DetectedHost host = detect_host_from_path(c.path);
    EXPECT_EQ(host.name, c.name);
    EXPECT_EQ(host.version, c.version);
    EXPECT_EQ(host.family, c.family);
    // The path is handed back unchanged even when no rule matches it.
    EXPECT_EQ(host.executable_path, c.path);
  }
}

// detect_current followed by HostContext::host: host names, wrapper suffixes, executable
// paths, validators and AU bundle identifiers.
TEST(HostIdentification, NameFormatPathValidatorAndAuIdentifier) {
  // One row holds the three inputs of identification and everything expected from them. An absent
  // host name is kept apart from an empty one, and an absent identifier means that the writer is
  // never used.
  struct Case {
    std::string_view label;
    std::optional<std::string> host_name;
    std::string path;
    std::optional<std::string> au_identifier;
    PluginFormat format;
    std::string_view name;
    HostVersion version;
    F family;
    bool validation;
  };
  // A path that matches no rule, so whatever is identified in these rows must come from the name
  // or the AU identifier.
  const std::string qtractor = "/usr/bin/qtractor";
  // A path that does identify a host with a version, used to show when the executable is the
  // fallback and when its result is dropped.
  const std::string live11 = "/Applications/Ableton Live 11 Suite.app/Contents/MacOS/Live";
  const std::string cubase95 = "/Applications/Cubase 9.5.app/Contents/MacOS/Cubase 9.5";
  const std::string garageband = "/Applications/GarageBand.app/Contents/MacOS/GarageBand";
  const auto vst3 = PluginFormat::Vst3;
  const auto au = PluginFormat::Au;
  const auto unknown = PluginFormat::Unknown;
  // The rows show an order of precedence. Validators recognised by their executable win over
  // everything, even over a known AU identifier. Next comes that identifier, which counts only in
  // AU format and only as an exact, case-sensitive match. Then the host name is tried with its
  // suffix removed, and last the executable path. A name that matches without a version borrows
  // the executable's version if both are the same family: "Cubase" with the 9.5 path gives 9.5,
  // "Cubase 7" stays 7, and "REAPER" with the Live 11 path gets none.
  const Case cases[] = {
      {"vst3 suffix", "Bitwig Studio (CLAP-as-VST3)", qtractor, {}, vst3, "Bitwig Studio", none, F::BitwigStudio, false},
      {"suffix case differs", "Bitwig Studio (clap-as-vst3)", qtractor, {}, vst3, "Unknown", none, F::Unknown, false},
      {"suffix of another format", "Bitwig Studio (CLAP-as-AUv2) (CLAP-as-VST3)x", live11, {}, vst3, "Ableton Live 11",
       v(11), F::AbletonLive, false},
      {"native host", "REAPER", qtractor, {}, unknown, "Reaper", none, F::Reaper, false},
      {"native unmatched name", "qtractor", live11, {}, unknown, "Ableton Live 11", v(11), F::AbletonLive, false},
      {"wrapper default name", "CLAP-As-VST3-Wrapper", live11, {}, vst3, "Ableton Live 11", v(11), F::AbletonLive,
       false},
      {"absent name", std::nullopt, live11, {}, unknown, "Ableton Live 11", v(11), F::AbletonLive, false},
      {"live 12 file name", std::nullopt, "/Applications/Ableton Live 12 Suite.app/Contents/MacOS/Live", {}, unknown,
       "Ableton Live", none, F::AbletonLive, false},
      {"logic pro", "Logic Pro (CLAP-as-AUv2)", qtractor, {}, au, "Apple Logic", none, F::AppleLogic, false},
      {"logic pro 11", "Logic Pro 11 (CLAP-as-AUv2)", qtractor, {}, au, "Apple Logic", none, F::AppleLogic, false},
      {"logic pro lower case", "logic pro 10.8 (CLAP-as-AUv2)", qtractor, {}, au, "Apple Logic", none, F::AppleLogic,
       false},
      {"logic pro x", "Logic Pro X (CLAP-as-AUv2)", qtractor, {}, au, "Unknown", none, F::Unknown, false},
      {"logic pro two spaces", "Logic Pro  11 (CLAP-as-AUv2)", qtractor, {}, au, "Unknown", none, F::Unknown, false},
      {"garageband 10", "GarageBand 10 (CLAP-as-AUv2)", qtractor, {}, au, "Apple GarageBand", none,
       F::AppleGarageBand, false},
      {"garagebandx", "GarageBandX (CLAP-as-AUv2)", qtractor, {}, au, "Unknown", none, F::Unknown, false},
      {"cubase version from executable", "Cubase (CLAP-as-VST3)", cubase95, {}, vst3, "Steinberg Cubase", v(9, 5),
       F::SteinbergCubase, false},
      {"matched version wins", "Cubase 7 (CLAP-as-VST3)", cubase95, {}, vst3, "Steinberg Cubase 7", v(7),
       F::SteinbergCubase, false},
      {"version of another family dropped", "REAPER", live11, {}, unknown, "Reaper", none, F::Reaper, false},
      {"aax suffix", "Pro Tools (CLAP-as-AAX)", qtractor, {}, PluginFormat::Aax, "ProTools", none, F::ProTools, false},
      {"validator executable", "Bitwig Studio (CLAP-as-VST3)", "/opt/tools/Plugin Validator", {}, vst3, "Unknown",
       none, F::Unknown, true},
      {"clap-validator", "REAPER", "/home/me/.cargo/bin/clap-validator", {}, unknown, "Unknown", none, F::Unknown,
       true},
      {"xtask", "REAPER", "/work/target/debug/xtask", {}, unknown, "Unknown", none, F::Unknown, true},
      {"aaxval prefix", "Pro Tools (CLAP-as-AAX)", "/usr/local/bin/AAXVal_runner", {}, PluginFormat::Aax, "Unknown",
       none, F::Unknown, true},
      {"aaxval elsewhere", "REAPER", "/usr/local/bin/run_aaxval_", {}, unknown, "Reaper", none, F::Reaper, false},
      {"pluginval family", "Bitwig Studio", "/Applications/pluginval.app/Contents/MacOS/pluginval", {}, unknown,
       "pluginval", none, F::Pluginval, true},
      {"auval family with au id", "Logic Pro (CLAP-as-AUv2)", "/usr/bin/auvaltool", "com.apple.logic.pro", au, "auval",
       none, F::AppleAuval, true},
      {"au id logic", "Bitwig Studio (CLAP-as-AUv2)", qtractor, "com.apple.logic.pro", au, "Apple Logic", none,
       F::AppleLogic, false},
      {"au id mainstage", "Some Host (CLAP-as-AUv2)", qtractor, "com.apple.mainstage", au, "Apple MainStage", none,
       F::AppleMainstage, false},
      {"au id garageband keeps stored version rule", "x (CLAP-as-AUv2)", garageband, "com.apple.garageband", au,
       "Apple GarageBand", none, F::AppleGarageBand, false},
      {"au id unknown", "Bitwig Studio (CLAP-as-AUv2)", qtractor, "com.apple.logic.pro.beta", au, "Bitwig Studio",
       none, F::BitwigStudio, false},
      {"au id case differs", "Bitwig Studio (CLAP-as-AUv2)", qtractor, "com.apple.Logic.pro", au, "Bitwig Studio",
       none, F::BitwigStudio, false},
      {"au id ignored in vst3", "Bitwig Studio (CLAP-as-VST3)", qtractor, "com.apple.logic.pro", vst3,
       "Bitwig Studio", none, F::BitwigStudio, false},
      {"invalid utf-8 in name", "Bitwig\xFF Studio\xC3 (CLAP-as-VST3)", qtractor, {}, vst3, "Bitwig Studio", none,
       F::BitwigStudio, false},
  };
  // The suffix is removed only in its exact spelling, while the format is detected in any case.
  // "Bitwig Studio (clap-as-vst3)" is therefore VST3, but the leftover text matches no host name.
  // Names are also matched more strictly than paths: "Logic Pro 11" is accepted, "Logic Pro X" and
  // a doubled space are not, although the path table does accept Logic Pro X.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    // The view borrows the row's string, which lives longer than the detection call.
    const std::optional<std::string_view> host_name =
        c.host_name ? std::optional<std::string_view>(*c.host_name) : std::nullopt;
    // Detection returns a pair: the context to read from, and a separate writer for the AU
    // identifier that may become known only later.
    const auto [context, writer] = HostContext::detect_current(host_name, facts_at(c.path));
    // Set after detection on purpose: `host()` must take the identifier into account when it is
    // called, not when the context is built.
    if (c.au_identifier) {
      writer.set(*c.au_identifier);
    }
    EXPECT_EQ(context.plugin_format, c.format);
    const DetectedHost host = context.host();
    EXPECT_EQ(host.name, c.name);
    EXPECT_EQ(host.version, c.version);
    EXPECT_EQ(host.family, c.family);
    EXPECT_EQ(host.executable_path, c.path);
    // Validation covers more than the families pluginval and auval. An executable named "Plugin
    // Validator", "clap-validator" or "xtask", or one whose file name begins with "aaxval" in any
    // case, also counts, and its family is then Unknown. "run_aaxval_" does not begin that way and
    // remains an ordinary host.
    EXPECT_EQ(context.is_validation_or_scan_host(), c.validation);
    // The free function sees just the stored host, without the AU identifier, and must agree with
    // the context.
    EXPECT_EQ(is_validation_or_scan_host(context.stored_host), c.validation);
    EXPECT_EQ(context.system, facts_at(c.path).system);
  }
}

TEST(HostIdentification, ExecutablePathIsMadeValidUtf8BeforeMatching) {
  const auto [context, writer] = HostContext::detect_current(std::nullopt, facts_at("/opt/Re\xFF/REAPER\xC3"));
  // Each bad byte in the path is replaced by the three-byte UTF-8 form of U+FFFD, and the process
  // name is taken from the repaired text. The intact "REAPER" part is still enough for the path
  // rule to match.
  EXPECT_EQ(context.stored_host.executable_path, "/opt/Re\xEF\xBF\xBD/REAPER\xEF\xBF\xBD");
  EXPECT_EQ(context.stored_host.process_name, "REAPER\xEF\xBF\xBD");
  EXPECT_EQ(context.stored_host.family, F::Reaper);

  // None of these paths ends in a file name; ".." does not count as one. The process name is then
  // empty instead of holding a directory.
  for (const std::string_view path : {"/", "/opt/bin/", "/opt/..", ""}) {
    EXPECT_EQ(detect_host_from_path(path).process_name, "") << path;
  }
}

TEST(HostIdentification, AuIdentifierIsSharedBetweenCopiesAndMayBeSetAgain) {
  const auto [context, writer] =
      HostContext::detect_current("Bitwig Studio (CLAP-as-AUv2)", facts_at("/usr/bin/qtractor"));
  // Copied before any identifier is set, so the values seen through it below prove that copies
  // share the identifier instead of each holding its own.
  const HostContext copy = context;  // as the product factory receives it
  writer.set("com.apple.logic.pro");
  EXPECT_EQ(copy.host().family, F::AppleLogic);
  writer.set("com.apple.mainstage");
  EXPECT_EQ(copy.host().family, F::AppleMainstage);
  // Clearing the identifier brings back the stored host, which `set` never changes: it is still
  // Bitwig after two other identifiers.
  writer.set(std::nullopt);
  EXPECT_EQ(copy.host(), context.stored_host);
  EXPECT_EQ(context.stored_host.family, F::BitwigStudio);

  // Readers and a writer on other threads; every read sees one whole value.
  std::atomic<bool> done{false};
  // `w` is a copy of the writer and still writes to the same shared identifier. `done` is set
  // after the last write and ends the readers' loops.
  std::thread setter([&, w = writer] {
    for (int i = 0; i < 2000; ++i) w.set(i % 2 == 0 ? "com.apple.logic.pro" : "com.apple.garageband");
    done = true;
  });
  std::vector<std::thread> readers;
  for (int r = 0; r < 3; ++r) {
    readers.emplace_back([&] {
      while (!done) {
        const F family = copy.host().family;
        // BitwigStudio is allowed because a reader may run before the first set, while the
        // identifier is still empty and the stored host is returned.
        EXPECT_TRUE(family == F::AppleLogic || family == F::AppleGarageBand || family == F::BitwigStudio);
      }
    });
  }
  setter.join();
  for (auto& reader : readers) reader.join();
}

// Uses the real system, so it passes only on x86_64 Linux. The expected version and path are read
// from platform_os at run time and not written down here.
TEST(SystemContext, RunningSystemIsLinuxWithItsOsReleaseVersion) {
  const SystemContext system = SystemContext::detect();
  EXPECT_EQ(system.os, "linux");
  EXPECT_EQ(system.arch, "x86_64");
  EXPECT_EQ(system.os_version, platform_os::os_version());
  // A second detection must give the same result.
  EXPECT_EQ(SystemContext::detect(), system);

  const SystemFacts facts = SystemFacts::current();
  EXPECT_EQ(facts.executable_path, platform_os::executable_path());
  // Without the facts argument, detection has to gather the running system's facts by itself.
  const auto [context, writer] = HostContext::detect_current(std::nullopt);
  EXPECT_EQ(context.stored_host.executable_path, facts.executable_path);
  // The added slash makes sure that the process name is the whole last part of the path and not
  // just the end of a longer file name.
  EXPECT_TRUE(facts.executable_path.ends_with("/" + context.stored_host.process_name));
  EXPECT_FALSE(context.stored_host.process_name.empty());
  EXPECT_EQ(context.system, system);
}

// Runs the wrapper's naming and the adapter's identification against each other. "Cubase" becomes
// "Cubase (CLAP-as-VST3)", is detected as VST3, loses the suffix and ends as "Steinberg Cubase".
// If the two sides spelled the suffix differently, the last step would fail.
TEST(WrapperContract, HostNameCarriesTheSuffixThatIdentificationRemoves) {
  // Overrides only the source of the VST3 host's name; how the CLAP name is built from it comes
  // from the contract.
  struct Wrapper final : WrapperHostContract {
    std::optional<std::string> name;
    std::optional<std::string> vst3_host_name() const override { return name; }
  };
  struct Case {
    std::optional<std::string> vst3_name;
    std::string_view clap_name;
    std::string_view identified;
  };
  // An empty name and an absent one both lead to the wrapper's default name. It still reveals the
  // format but no host, and the path used below adds none, so the result is Unknown.
  const Case cases[] = {
      {"Cubase", "Cubase (CLAP-as-VST3)", "Steinberg Cubase"},
      {"Bitwig Studio", "Bitwig Studio (CLAP-as-VST3)", "Bitwig Studio"},
      {"", "CLAP-As-VST3-Wrapper", "Unknown"},
      {std::nullopt, "CLAP-As-VST3-Wrapper", "Unknown"},
  };
  for (const auto& c : cases) {
    Wrapper wrapper;
    wrapper.name = c.vst3_name;
    const std::string clap_name = wrapper.clap_host_name();
    EXPECT_EQ(clap_name, c.clap_name);
    const auto [context, writer] = HostContext::detect_current(clap_name, facts_at("/usr/bin/qtractor"));
    EXPECT_EQ(context.plugin_format, PluginFormat::Vst3);
    EXPECT_EQ(context.host().name, c.identified);
  }
  // Called without a wrapper object, the request answers false for zero and for a non-zero latency
  // alike.
  EXPECT_FALSE(WrapperHostContract::request_latency_change(0));
  EXPECT_FALSE(WrapperHostContract::request_latency_change(512));
  // Compared as full text, so that any change to the spelling or to the trailing number is noticed
  // here.
  EXPECT_STREQ(host_latency_change_extension_id, "com.marrowick.tesk.host-latency-change/0");
}

}  // namespace
}  // namespace tesk_clap_adapter
