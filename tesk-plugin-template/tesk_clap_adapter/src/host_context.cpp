/*
 * Works out which application hosts the plugin and under which wrapped format it runs.
 * detect_current starts from the executable path, matches it against an ordered rule table, then
 * lets a host name, once its wrapper suffix is stripped, replace that identity where the name is
 * convincing. For the Au format a bundle identifier may arrive later through the writer. The
 * context and the writer share one lock-protected AuHostIdentifier, so host() combines the stored
 * result with the current identifier on each call, and its answer can change over time.
 */
#include "tesk_clap_adapter/host_context.hpp"

#include <array>
#include <mutex>

#include "platform_os/system.hpp"
#include "tesk_clap_adapter/host_text.hpp"

namespace tesk_clap_adapter {
namespace {

// Indexed by the numeric value of HostFamily, so the entries must stand in enumerator order. The
// last entry doubles as the fallback for values out of range. An array with too few initialisers
// still compiles and is padded with empty text, so a new family needs its name added here in the
// same step.
constexpr std::array<std::string_view, host_family_count> family_names{
    "ableton-live",      "adobe-audition",          "adobe-premiere",        "apple-au-lab",
    "apple-auval",       "apple-final-cut",         "apple-garage-band",     "apple-info-helper",
    "apple-logic",       "apple-mainstage",         "ardour",                "bitwig-studio",
    "cakewalk-by-bandlab", "cakewalk-sonar",        "davinci-resolve",       "digital-performer",
    "fl-studio",         "juce-audio-plugin-host",  "luna",                  "magix-samplitude",
    "magix-sequoia",     "muse-receptor",           "ni-maschine",           "pluginval",
    "pro-tools",         "pyramix",                 "reason",                "renoise",
    "reaper",            "sadie",                   "steinberg-cubase",      "steinberg-cubase-bridged",
    "steinberg-nuendo",  "steinberg-test-host",     "steinberg-wavelab",     "studio-one",
    "tracktion",         "tracktion-waveform",      "vb-vst-scanner",        "vienna-ensemble-pro",
    "waveburner",        "unknown",
};

// Which of the two texts a rule looks at.
enum class Text : std::uint8_t { P, N };

// One row of the table below. The pattern is searched as a substring without regard to ASCII case,
// so the mixed case of some patterns has no effect.
struct Rule {
  Text text;
  std::string_view pattern;
  HostMatch match;
};

using F = HostFamily;
constexpr HostVersion none = HostVersion::none();
constexpr HostVersion v(std::uint16_t major) { return HostVersion::of(major); }
constexpr HostVersion v(std::uint16_t major, std::uint16_t minor) { return HostVersion::of(major, minor); }

// Order matters: the first rule that holds decides. Some patterns are loose on purpose
// ("live" also matches other names); stored diagnostics and hosts rely on this table as is.
constexpr std::array<Rule, 54> host_rules{{
    {Text::P, "final cut pro.app", {"Final Cut", none, F::AppleFinalCut}},
    {Text::P, "Final Cut Pro Trial.app", {"Final Cut", none, F::AppleFinalCut}},
    {Text::P, "live 6", {"Ableton Live 6", v(6), F::AbletonLive}},
    {Text::P, "live 7", {"Ableton Live 7", v(7), F::AbletonLive}},
    {Text::P, "live 8", {"Ableton Live 8", v(8), F::AbletonLive}},
    {Text::P, "live 9", {"Ableton Live 9", v(9), F::AbletonLive}},
    {Text::P, "live 10", {"Ableton Live 10", v(10), F::AbletonLive}},
    {Text::P, "live 11", {"Ableton Live 11", v(11), F::AbletonLive}},
    {Text::N, "live", {"Ableton Live", none, F::AbletonLive}},
    {Text::N, "audition", {"Adobe Audition", none, F::AdobeAudition}},
    {Text::N, "adobe premiere", {"Adobe Premiere", none, F::AdobePremiere}},
    {Text::N, "garageband", {"Apple GarageBand", none, F::AppleGarageBand}},
    {Text::N, "logic", {"Apple Logic", none, F::AppleLogic}},
    {Text::N, "mainstage", {"Apple MainStage", none, F::AppleMainstage}},
    {Text::N, "au lab", {"AU Lab", none, F::AppleAuLab}},
    {Text::N, "pro tools", {"ProTools", none, F::ProTools}},
    {Text::N, "nuendo 3", {"Steinberg Nuendo 3", v(3), F::SteinbergNuendo}},
    {Text::N, "nuendo 4", {"Steinberg Nuendo 4", v(4), F::SteinbergNuendo}},
    {Text::N, "Nuendo 5", {"Steinberg Nuendo 5", v(5), F::SteinbergNuendo}},
    {Text::N, "Nuendo", {"Steinberg Nuendo", none, F::SteinbergNuendo}},
    {Text::N, "cubase 4", {"Steinberg Cubase 4", v(4), F::SteinbergCubase}},
    {Text::N, "cubase 5", {"Steinberg Cubase 5", v(5), F::SteinbergCubase}},
    {Text::N, "cubase 6", {"Steinberg Cubase 6", v(6), F::SteinbergCubase}},
    {Text::N, "cubase 7", {"Steinberg Cubase 7", v(7), F::SteinbergCubase}},
    {Text::P, "cubase 8.5.app", {"Steinberg Cubase 8.5", v(8, 5), F::SteinbergCubase}},
    {Text::P, "cubase 8.app", {"Steinberg Cubase 8", v(8), F::SteinbergCubase}},
    {Text::P, "cubase 9.5.app", {"Steinberg Cubase 9.5", v(9, 5), F::SteinbergCubase}},
    {Text::P, "cubase 9.app", {"Steinberg Cubase 9", v(9), F::SteinbergCubase}},
    {Text::P, "cubase 10.5.app", {"Steinberg Cubase 10.5", v(10, 5), F::SteinbergCubase}},
    {Text::P, "cubase 10.app", {"Steinberg Cubase 10", v(10), F::SteinbergCubase}},
    {Text::N, "cubase", {"Steinberg Cubase", none, F::SteinbergCubase}},
    {Text::P, "wavelab 7", {"Steinberg Wavelab 7", v(7), F::SteinbergWavelab}},
    {Text::P, "wavelab 8", {"Steinberg Wavelab 8", v(8), F::SteinbergWavelab}},
    {Text::N, "wavelab", {"Steinberg Wavelab", none, F::SteinbergWavelab}},
    {Text::N, "waveburner", {"WaveBurner", none, F::Waveburner}},
    {Text::P, "digital performer", {"DigitalPerformer", none, F::DigitalPerformer}},
    {Text::N, "reaper", {"Reaper", none, F::Reaper}},
    {Text::N, "reason", {"Reason", none, F::Reason}},
    {Text::P, "studio one", {"Studio One", none, F::StudioOne}},
    {Text::N, "waveform", {"Tracktion Waveform", none, F::TracktionWaveform}},
    {Text::P, "tracktion 3", {"Tracktion 3", v(3), F::Tracktion}},
    {Text::N, "tracktion", {"Tracktion", none, F::Tracktion}},
    {Text::N, "renoise", {"Renoise", none, F::Renoise}},
    {Text::N, "resolve", {"DaVinci Resolve", none, F::DavinciResolve}},
    {Text::N, "bitwig", {"Bitwig Studio", none, F::BitwigStudio}},
    {Text::N, "osxfl", {"FL Studio", none, F::FlStudio}},
    {Text::N, "pluginval", {"pluginval", none, F::Pluginval}},
    {Text::N, "audiopluginhost", {"JUCE AudioPluginHost", none, F::JuceAudioPluginHost}},
    {Text::P, "luna.app", {"LUNA", none, F::Luna}},
    {Text::N, "LUNA", {"LUNA", none, F::Luna}},
    {Text::N, "Maschine", {"NI Maschine", none, F::NiMaschine}},
    {Text::N, "Vienna Ensemble Pro", {"Vienna Ensemble Pro", none, F::ViennaEnsemblePro}},
    {Text::N, "auvaltool", {"auval", none, F::AppleAuval}},
    {Text::N, "com.apple.audio.infohelper", {"com.apple.audio.InfoHelper", none, F::AppleInfoHelper}},
}};

// Unlike the patterns above, these identifiers are compared whole and with case. The matches carry
// no version, so with_identity may take one from the stored host.
struct AuHost {
  std::string_view bundle_identifier;
  HostMatch match;
};

constexpr std::array<AuHost, 3> au_hosts{{
    {"com.apple.logic.pro", {"Apple Logic", none, F::AppleLogic}},
    {"com.apple.mainstage", {"Apple MainStage", none, F::AppleMainstage}},
    {"com.apple.garageband", {"Apple GarageBand", none, F::AppleGarageBand}},
}};

// The last path component; none for a path that ends in a separator, "." or "..".
std::string_view last_component(std::string_view path) {
  // A path without a slash is its own last component, and an empty path gives an empty one. The
  // result is a view into the argument, so it must not outlive the caller's text.
  const auto slash = path.rfind('/');
  const std::string_view last = slash == std::string_view::npos ? path : path.substr(slash + 1);
  return (last == "." || last == "..") ? std::string_view{} : last;
}

// "Logic Pro" alone, or followed by one space and an ASCII digit (anything after it).
bool is_product_name(std::string_view name, std::string_view product) {
  if (!starts_with_ignore_ascii_case(name, product)) {
    return false;
  }
  // The prefix test above guarantees that the name is at least as long as the product, so substr
  // cannot throw.
  const std::string_view rest = name.substr(product.size());
  // For "Logic Pro 11" the rest is " 11", which passes. For "Logic Pro X" it is " X", which fails
  // on the digit test.
  return rest.empty() || (rest.size() >= 2 && rest[0] == ' ' && rest[1] >= '0' && rest[1] <= '9');
}

// Takes name and family from the match but keeps process name and path from the stored host, since
// those describe the real executable whatever name was reported.
DetectedHost with_identity(const HostMatch& match, const DetectedHost& stored) {
  DetectedHost host;
  host.name = std::string(match.name);
  host.process_name = stored.process_name;
  host.executable_path = stored.executable_path;
  // A version in the match wins. Otherwise the stored version is kept only within the same family:
  // a path with "Live 11" and the reported name "Ableton Live" still give 11, while a match for
  // another product gives none, because 11 would say nothing about it.
  host.version = match.version.has_value()           ? match.version
                 : (stored.family == match.family)   ? stored.version
                                                     : HostVersion::none();
  host.family = match.family;
  return host;
}

}  // namespace

// The bounds check keeps a value cast from outside the enum from reading past the table; it gets
// the last entry.
std::string_view name(HostFamily family) noexcept {
  const auto index = static_cast<std::size_t>(family);
  return index < family_names.size() ? family_names[index] : family_names.back();
}

std::string_view name(PluginFormat format) noexcept {
  switch (format) {
    case PluginFormat::Vst3: return "vst3";
    case PluginFormat::Au: return "au";
    case PluginFormat::Aax: return "aax";
    case PluginFormat::Unknown: break;
  }
  return "unknown";
}

// The leading space belongs to the suffix, so removing it leaves the bare host name without a
// trailing space. An empty result tells identify_host_name that there is nothing to strip.
std::string_view wrapper_suffix(PluginFormat format) noexcept {
  switch (format) {
    case PluginFormat::Vst3: return " (CLAP-as-VST3)";
    case PluginFormat::Au: return " (CLAP-as-AUv2)";
    case PluginFormat::Aax: return " (CLAP-as-AAX)";
    case PluginFormat::Unknown: break;
  }
  return {};
}

// Searches anywhere in the name and ignores case, which is looser than the exact ending
// identify_host_name asks for. A name ending in "(clap-as-vst3)" therefore yields Vst3 here, yet
// its suffix test fails there and the executable's identity stands.
PluginFormat detect_plugin_format(std::string_view host_name) noexcept {
  if (contains_ignore_ascii_case(host_name, "clap-as-vst3")) return PluginFormat::Vst3;
  if (contains_ignore_ascii_case(host_name, "clap-as-au")) return PluginFormat::Au;
  if (contains_ignore_ascii_case(host_name, "clap-as-aax")) return PluginFormat::Aax;
  return PluginFormat::Unknown;
}

// Major 10 gives "10", and major 8 with minor 5 gives "8.5".
std::string HostVersion::text() const {
  switch (kind) {
    case Kind::Major: return fmt::format("{}", major);
    case Kind::MajorMinor: return fmt::format("{}.{}", major, minor);
    case Kind::None: break;
  }
  return "unknown";
}

SystemContext SystemContext::detect() {
  // Read once per process; concurrent first callers wait for the one read.
  static const std::optional<std::string> os_version = platform_os::os_version();
  // Only the version is cached. If the read found none, that empty result is also kept for the
  // life of the process.
  return SystemContext{os_version, std::string(platform_os::os_name()), std::string(platform_os::arch_name())};
}

// Returns a copy made under the shared lock, so the caller's text stays valid when a writer
// replaces the identifier.
std::optional<std::string> AuHostIdentifier::get() const {
  std::shared_lock lock(mutex_);
  return identifier_;
}

// Passing no value clears the identifier, after which host() returns the stored host again.
void AuHostIdentifier::set(std::optional<std::string> identifier) {
  std::unique_lock lock(mutex_);
  identifier_.swap(identifier);
  // The old text is freed after the lock is released.
  lock.unlock();
}

// A writer without a target ignores the call. The method can be const because it changes the
// shared object and not the writer itself.
void AuHostIdentifierWriter::set(std::optional<std::string> identifier) const {
  if (target_) {
    target_->set(std::move(identifier));
  }
}

SystemFacts SystemFacts::current() { return SystemFacts{platform_os::executable_path(), SystemContext::detect()}; }

// The specific rules must come before the general ones. A path with "Ableton Live 10 Suite.app"
// stops at "live 10" and gets version 10. With "Live 12" in the path no numbered rule holds, so a
// process named "Live" falls through to "live" and gets no version. Likewise "waveform" has to
// precede "tracktion", or "Tracktion Waveform" would be taken for plain Tracktion.
std::optional<HostMatch> match_host_names(std::string_view path_text, std::string_view name_text) noexcept {
  for (const Rule& rule : host_rules) {
    if (contains_ignore_ascii_case(rule.text == Text::P ? path_text : name_text, rule.pattern)) {
      return rule.match;
    }
  }
  return std::nullopt;
}

std::optional<HostMatch> identify_au_host(std::string_view bundle_identifier) noexcept {
  for (const AuHost& host : au_hosts) {
    if (host.bundle_identifier == bundle_identifier) {
      return host.match;
    }
  }
  return std::nullopt;
}

// The text is converted first, so both the stored path and the process name come from the
// converted copy. With no matching rule, name, version and family keep their defaults. A path
// ending in "/MacOS/REAPER" gives the process name "REAPER" and, through the rule "reaper", the
// name "Reaper".
DetectedHost detect_host_from_path(std::string_view executable_path) {
  DetectedHost host;
  host.executable_path = to_utf8_lossy(executable_path);
  host.process_name = std::string(last_component(host.executable_path));
  if (const auto match = match_host_names(host.executable_path, host.process_name)) {
    host.name = std::string(match->name);
    host.version = match->version;
    host.family = match->family;
  }
  return host;
}

DetectedHost identify_host_name(std::optional<std::string_view> host_name, PluginFormat format,
                                const DetectedHost& executable) {
  // A validator or scanner keeps its own identity whatever name it reports, so that later checks
  // on the stored host still recognise it.
  if (is_validation_or_scan_host(executable) || !host_name) {
    return executable;
  }
  const std::string full = to_utf8_lossy(*host_name);
  // This view points into full, which must stay alive until the matching is done.
  std::string_view name = full;
  const std::string_view suffix = wrapper_suffix(format);
  // For a known format the exact suffix is required: "Cubase 12 (CLAP-as-VST3)" becomes "Cubase
  // 12", while a name with more text after the suffix is rejected. For the unknown format the
  // whole name is used.
  if (!suffix.empty()) {
    if (!name.ends_with(suffix)) {
      return executable;
    }
    name.remove_suffix(suffix.size());
  }
  // The name serves as both texts, so patterns meant for paths, such as "studio one" or "live 11",
  // can also match a reported name.
  const auto match = match_host_names(name, name);
  if (!match) {
    return executable;
  }
  // The patterns "logic" and "garageband" would accept longer names that merely contain them, so
  // these two families must also pass the stricter product name test.
  if ((match->family == HostFamily::AppleLogic && !is_product_name(name, "Logic Pro")) ||
      (match->family == HostFamily::AppleGarageBand && !is_product_name(name, "GarageBand"))) {
    return executable;
  }
  return with_identity(*match, executable);
}

bool is_validation_or_scan_host(const DetectedHost& host) noexcept {
  switch (host.family) {
    case HostFamily::AppleAuval:
    case HostFamily::Pluginval:
    case HostFamily::SteinbergTestHost:
    case HostFamily::VbVstScanner:
      return true;
    default:
      break;
  }
  // Only the process name is searched, so a folder called "validator" in the path does not count.
  // The "aaxval_" test looks at the start of the name, the others anywhere in it.
  const std::string_view process = host.process_name;
  return contains_ignore_ascii_case(process, "xtask") || contains_ignore_ascii_case(process, "validator") ||
         contains_ignore_ascii_case(process, "clap-validator") || starts_with_ignore_ascii_case(process, "aaxval_");
}

HostDetection HostContext::detect_current(std::optional<std::string_view> host_name) {
  return detect_current(host_name, SystemFacts::current());
}

// Works from the given facts alone, so detection can be run for a chosen path and system.
HostDetection HostContext::detect_current(std::optional<std::string_view> host_name, const SystemFacts& facts) {
  // A missing host name is read as empty text, which gives the unknown format.
  const PluginFormat format = detect_plugin_format(host_name.value_or(std::string_view{}));
  const DetectedHost executable = detect_host_from_path(facts.executable_path);
  HostContext context;
  context.stored_host = identify_host_name(host_name, format, executable);
  context.system = facts.system;
  context.au_host_identifier = std::make_shared<AuHostIdentifier>();
  context.plugin_format = format;
  // The writer must be built before the context is moved from, because the move leaves the
  // context's pointer null. Both then hold the same identifier, and so do copies of the context.
  AuHostIdentifierWriter writer(context.au_host_identifier);
  return HostDetection{std::move(context), std::move(writer)};
}

// The identity is worked out anew on each call and never written back, so clearing the identifier
// restores the stored answer.
DetectedHost HostContext::host() const {
  if (plugin_format != PluginFormat::Au || is_validation_or_scan_host() || !au_host_identifier) {
    return stored_host;
  }
  std::optional<HostMatch> match;
  {
    // Reads the member directly under the lock, which avoids the string copy get() would make. The
    // match refers only to the constant table, so it remains valid after the lock is released, and
    // the strings of the result are built outside it.
    std::shared_lock lock(au_host_identifier->mutex_);
    if (au_host_identifier->identifier_) {
      match = identify_au_host(*au_host_identifier->identifier_);
    }
  }
  return match ? with_identity(*match, stored_host) : stored_host;
}

bool HostContext::is_validation_or_scan_host() const noexcept {
  // The qualified name is needed because the member function hides the free function of the same
  // name.
  return tesk_clap_adapter::is_validation_or_scan_host(stored_host);
}

}  // namespace tesk_clap_adapter
