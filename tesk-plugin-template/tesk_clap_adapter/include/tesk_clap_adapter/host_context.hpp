// Which host runs this plug-in instance, through which plug-in format, from which
// executable and on which operating system.
//
// The factory builds one HostContext per instance from the name the CLAP host passes
// (clap_host_t::name, possibly null) and keeps the writer for the AU host identifier:
//
//     auto [context, au_writer] = HostContext::detect_current(host->name ? std::optional<std::string_view>(host->name)
//                                                                        : std::nullopt);
//     DetectedHost who = context.host();        // any thread; sees the latest AU identifier
//     au_writer.set("com.apple.logic.pro");     // from the au-host-identifier extension
//
// Identification never fails: what cannot be recognised is the family `unknown` named
// "Unknown". Tests present any executable path and system through SystemFacts.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>

#include <fmt/format.h>

namespace tesk_clap_adapter {

// The code is the position; codes and names are the same on every platform.
enum class HostFamily : std::uint8_t {
  AbletonLive = 0,
  AdobeAudition = 1,
  AdobePremiere = 2,
  AppleAuLab = 3,
  AppleAuval = 4,
  AppleFinalCut = 5,
  AppleGarageBand = 6,
  AppleInfoHelper = 7,
  AppleLogic = 8,
  AppleMainstage = 9,
  Ardour = 10,
  BitwigStudio = 11,
  CakewalkByBandlab = 12,
  CakewalkSonar = 13,
  DavinciResolve = 14,
  DigitalPerformer = 15,
  FlStudio = 16,
  JuceAudioPluginHost = 17,
  Luna = 18,
  MagixSamplitude = 19,
  MagixSequoia = 20,
  MuseReceptor = 21,
  NiMaschine = 22,
  Pluginval = 23,
  ProTools = 24,
  Pyramix = 25,
  Reason = 26,
  Renoise = 27,
  Reaper = 28,
  Sadie = 29,
  SteinbergCubase = 30,
  SteinbergCubaseBridged = 31,
  SteinbergNuendo = 32,
  SteinbergTestHost = 33,
  SteinbergWavelab = 34,
  StudioOne = 35,
  Tracktion = 36,
  TracktionWaveform = 37,
  VbVstScanner = 38,
  ViennaEnsemblePro = 39,
  Waveburner = 40,
  Unknown = 41,
};
inline constexpr std::size_t host_family_count = 42;

// The family's text as it leaves the program (the page's hostFamily, diagnostics):
// "ableton-live", ..., "unknown".
std::string_view name(HostFamily family) noexcept;

// How the plug-in is loaded: natively by a CLAP host (Unknown) or through a wrapper layer.
enum class PluginFormat : std::uint8_t { Vst3 = 0, Au = 1, Aax = 2, Unknown = 3 };

// "vst3", "au", "aax", "unknown".
std::string_view name(PluginFormat format) noexcept;

// What the wrapper appends to the real host's name: " (CLAP-as-VST3)", " (CLAP-as-AUv2)",
// " (CLAP-as-AAX)"; empty for Unknown.
std::string_view wrapper_suffix(PluginFormat format) noexcept;

// The format a host name announces: it contains "clap-as-vst3", "clap-as-au" or
// "clap-as-aax" (ASCII case-insensitive, tried in that order), else Unknown.
PluginFormat detect_plugin_format(std::string_view host_name) noexcept;

struct HostVersion {
  enum class Kind : std::uint8_t { None, Major, MajorMinor };

  Kind kind = Kind::None;
  std::uint16_t major = 0;
  std::uint16_t minor = 0;

  static constexpr HostVersion none() noexcept { return {}; }
  static constexpr HostVersion of(std::uint16_t major) noexcept { return {Kind::Major, major, 0}; }
  static constexpr HostVersion of(std::uint16_t major, std::uint16_t minor) noexcept {
    return {Kind::MajorMinor, major, minor};
  }

  bool has_value() const noexcept { return kind != Kind::None; }
  // "11", "9.5" or "unknown".
  std::string text() const;

  friend bool operator==(const HostVersion&, const HostVersion&) = default;
};

struct DetectedHost {
  std::string name = "Unknown";   // display name from the host table
  std::string process_name;       // last component of the executable path ("" when none)
  std::string executable_path;    // "" when it cannot be found
  HostVersion version;
  HostFamily family = HostFamily::Unknown;

  friend bool operator==(const DetectedHost&, const DetectedHost&) = default;
};

struct SystemContext {
  std::optional<std::string> os_version;  // the operating system's version, e.g. "12"
  std::string os;                         // "linux" in this build
  std::string arch;                       // "x86_64" in this build

  // The running system. The OS version is read once per process (later calls reuse the
  // first answer, nothing included).
  static SystemContext detect();

  friend bool operator==(const SystemContext&, const SystemContext&) = default;
};

// The bundle identifier of the AU host, which the AU wrapper reports after creation. Shared
// by the HostContext (and its copies) and the instance's writer; any thread may read or set.
class AuHostIdentifier {
 public:
  std::optional<std::string> get() const;
  void set(std::optional<std::string> identifier);

 private:
  friend class HostContext;
  mutable std::shared_mutex mutex_;
  std::optional<std::string> identifier_;
};

// The handle through which the au-host-identifier extension writes the identifier.
class AuHostIdentifierWriter {
 public:
  explicit AuHostIdentifierWriter(std::shared_ptr<AuHostIdentifier> target) : target_(std::move(target)) {}
  // Replaces the stored identifier; nothing clears it.
  void set(std::optional<std::string> identifier) const;

 private:
  std::shared_ptr<AuHostIdentifier> target_;
};

// The raw facts identification starts from; tests present their own.
struct SystemFacts {
  std::string executable_path;  // bytes as the system gave them; "" when unknown
  SystemContext system;

  // /proc/self/exe now, and the process's cached system context.
  static SystemFacts current();
};

struct HostDetection;

class HostContext {
 public:
  DetectedHost stored_host;  // what identification found at creation
  SystemContext system;
  std::shared_ptr<AuHostIdentifier> au_host_identifier = std::make_shared<AuHostIdentifier>();
  PluginFormat plugin_format = PluginFormat::Unknown;

  // Builds the context of a new instance from the CLAP host's name (nothing when the host
  // gave none) and the running system.
  static HostDetection detect_current(std::optional<std::string_view> host_name);
  static HostDetection detect_current(std::optional<std::string_view> host_name, const SystemFacts& facts);

  // The host every reader should use: the stored host, or for an AU instance whose wrapper
  // reported a known bundle identifier, the host that identifier names. An independent copy.
  DetectedHost host() const;

  // Of the stored host (never of the AU identifier).
  bool is_validation_or_scan_host() const noexcept;
};

struct HostDetection {
  HostContext context;
  AuHostIdentifierWriter au_host_identifier_writer;
};

// One entry of the host table (or of the AU bundle identifiers).
struct HostMatch {
  std::string_view name;
  HostVersion version;
  HostFamily family;
};

// The host table: the first of its ordered rules whose pattern the path text (P) or the
// name text (N) contains, ASCII case-insensitive.
std::optional<HostMatch> match_host_names(std::string_view path_text, std::string_view name_text) noexcept;

// The host that an AU bundle identifier names (exact, byte for byte), if known.
std::optional<HostMatch> identify_au_host(std::string_view bundle_identifier) noexcept;

// Identity from the executable alone.
DetectedHost detect_host_from_path(std::string_view executable_path);

// Identity from the CLAP host name, falling back to the executable's identity.
DetectedHost identify_host_name(std::optional<std::string_view> host_name, PluginFormat format,
                                const DetectedHost& executable);

// Test hosts, plug-in validators and scanners.
bool is_validation_or_scan_host(const DetectedHost& host) noexcept;

}  // namespace tesk_clap_adapter

template <>
struct fmt::formatter<tesk_clap_adapter::HostFamily> : fmt::formatter<std::string_view> {
  template <class Context>
  auto format(tesk_clap_adapter::HostFamily value, Context& ctx) const {
    return fmt::formatter<std::string_view>::format(tesk_clap_adapter::name(value), ctx);
  }
};

template <>
struct fmt::formatter<tesk_clap_adapter::PluginFormat> : fmt::formatter<std::string_view> {
  template <class Context>
  auto format(tesk_clap_adapter::PluginFormat value, Context& ctx) const {
    return fmt::formatter<std::string_view>::format(tesk_clap_adapter::name(value), ctx);
  }
};

template <>
struct fmt::formatter<tesk_clap_adapter::HostVersion> : fmt::formatter<std::string_view> {
  template <class Context>
  auto format(const tesk_clap_adapter::HostVersion& value, Context& ctx) const {
    return fmt::formatter<std::string_view>::format(value.text(), ctx);
  }
};
