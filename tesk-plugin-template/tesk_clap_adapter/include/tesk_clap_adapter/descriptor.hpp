// The product's plug-in descriptor and its conversion into the C records hosts and wrappers read.
//
// A product describes each plug-in once, as a constant:
//
//     constexpr ClapFeature kFeatures[] = {ClapFeature::AudioEffect, ClapFeature::Stereo};
//     const PluginDescriptor kDescriptor{.id = "com.example.gain", .name = "Gain", ...,
//                                        .features = kFeatures};
//
// The factory converts every descriptor once per process into a DescriptorEntry (owned by a
// DescriptorList that lives as long as the process), whose pointers stay valid for good:
//
//     DescriptorList list = build_descriptor_list(count, [](std::uint32_t i) { return lookup(i); });
//     const clap_plugin_descriptor_t* d = list.clap_descriptor(0);
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <clap/plugin.h>
#include <fmt/format.h>

namespace tesk_clap_adapter {

// A CLAP feature id as a one-byte code (code = position in the table of feature ids).
enum class ClapFeature : std::uint8_t {
  AudioEffect = 0, Analyzer, Ambisonic, Chorus, Compressor, DeEsser, Delay, Instrument,
  NoteEffect, NoteDetector,
  Drum = 10, DrumMachine, Equalizer, Expander, Filter, Flanger, FrequencyShifter, Gate,
  Glitch, Granular,
  Distortion = 20, Limiter, Mastering, Mixing, Mono, MultiEffects, Phaser, PhaseVocoder,
  PitchCorrection, PitchShifter,
  Restoration = 30, Reverb, Sampler, Stereo, Surround, Synthesizer, TransientShaper, Tremolo,
  Utility,
};
inline constexpr std::size_t kClapFeatureCount = 39;

// The feature id text of a code ("audio-effect"), or null for a code outside the table.
const char* clap_feature_id(ClapFeature feature) noexcept;

// Four bytes in reading order ("aufx" is {'a','u','f','x'}).
using FourCharCode = std::array<std::uint8_t, 4>;

struct AuDescriptor {
  std::string_view manufacturer_name;
  FourCharCode manufacturer_code{};
  FourCharCode type{};
  FourCharCode subtype{};
};

struct Vst3Descriptor {
  std::string_view subcategories;  // VST3 form, such as "Fx|Dynamics"
  std::array<std::uint8_t, 16> class_id{};
};

// One AAX stem configuration, read by the AAX wrapper as a C record.
struct AaxStemConfig {
  const char* name;
  std::uint32_t input_stem_format;
  std::uint32_t output_stem_format;
  std::uint32_t plugin_type_id;  // four-character code, most significant byte first
};
using AaxStemConfigCountFn = std::uint32_t (*)();
using AaxStemConfigLookupFn = const AaxStemConfig* (*)(std::uint32_t index);

// Passed through to the AAX wrapper without interpretation.
struct AaxDescriptor {
  std::string_view name;
  AaxStemConfigCountFn stem_config_count = nullptr;
  AaxStemConfigLookupFn stem_config = nullptr;
  std::optional<std::string_view> optional_text;
  std::array<std::uint8_t, 4> flags{};
  std::uint32_t category = 0;
  std::uint32_t manufacturer_id = 0;  // four-character code, most significant byte first
  std::uint32_t product_id = 0;
  bool side_chain = false;
};

struct PluginDescriptor {
  std::optional<AuDescriptor> au;
  std::optional<Vst3Descriptor> vst3;
  std::string_view id;
  std::string_view name;
  std::string_view vendor;
  std::string_view url;
  std::string_view manual_url;
  std::string_view support_url;
  std::string_view version;
  std::string_view description;
  std::span<const ClapFeature> features;
  std::optional<AaxDescriptor> aax;
};

// The C records of the wrapper extensions (x86-64 layout, checked by the tests).
struct Vst3PluginInfo {
  const char* vendor;
  const std::uint8_t* class_id;  // 16 bytes
  const char* features;          // the VST3 subcategories
};

struct Auv2PluginInfo {
  char au_type[5];
  char au_subt[5];
};

struct AaxPluginInfo {
  std::uint32_t category;
  std::uint32_t manufacturer_id;
  std::uint32_t product_id;
  std::uint32_t padding;
  const char* optional_text;  // null when absent
  std::uint64_t reserved;
  std::uint32_t text_mask;  // 0xFFFF with the optional text, else 0
  std::uint32_t reserved_word;
  AaxStemConfigCountFn stem_config_count;
  AaxStemConfigLookupFn stem_config;
};

// A descriptor the product got wrong; such a descriptor never reaches a host.
struct DescriptorError {
  enum class Kind : std::uint8_t { NulInText, ZeroInFourCharCode };
  Kind kind;
  std::size_t position = 0;  // first zero byte of the four-character code

  std::string display() const;
};

// One converted descriptor. Its addresses never change: it is neither copied nor moved.
class DescriptorEntry {
 public:
  DescriptorEntry(const DescriptorEntry&) = delete;
  DescriptorEntry& operator=(const DescriptorEntry&) = delete;

  const PluginDescriptor& descriptor() const noexcept { return descriptor_; }
  const clap_plugin_descriptor_t* clap_descriptor() const noexcept { return &clap_; }
  std::string_view plugin_id() const noexcept { return id_; }
  const char* vendor() const noexcept { return vendor_.c_str(); }
  const char* url() const noexcept { return url_.c_str(); }

  bool has_au() const noexcept { return descriptor_.au.has_value(); }
  // Null without an AU part.
  const char* au_manufacturer_code() const noexcept;
  const char* au_manufacturer_name() const noexcept;
  // False without an AU part; zero bytes in type and subtype are passed on.
  bool fill_auv2_info(Auv2PluginInfo& out) const noexcept;

  // Null without a VST3 part.
  const Vst3PluginInfo* vst3_info() const noexcept { return has_vst3_ ? &vst3_info_ : nullptr; }

  // Null without an AAX part.
  const AaxPluginInfo* aax_info() const noexcept { return has_aax_ ? &aax_info_ : nullptr; }
  const char* aax_name() const noexcept { return has_aax_ ? aax_name_.c_str() : nullptr; }
  bool aax_side_chain() const noexcept { return has_aax_ && descriptor_.aax->side_chain; }

 private:
  friend std::expected<std::unique_ptr<DescriptorEntry>, DescriptorError> convert_descriptor(
      const PluginDescriptor& descriptor);
  DescriptorEntry() = default;

  PluginDescriptor descriptor_;
  std::vector<ClapFeature> feature_codes_;
  std::string id_, name_, vendor_, url_, manual_url_, support_url_, version_, description_;
  std::vector<const char*> features_;
  std::array<char, 5> au_manufacturer_code_{};
  std::string au_manufacturer_name_;
  std::string vst3_subcategories_;
  std::array<std::uint8_t, 16> vst3_class_id_{};
  Vst3PluginInfo vst3_info_{};
  bool has_vst3_ = false;
  std::string aax_name_;
  std::optional<std::string> aax_optional_text_;
  AaxPluginInfo aax_info_{};
  bool has_aax_ = false;
  clap_plugin_descriptor_t clap_{};
};

// Converts one descriptor; refuses a NUL byte in any text and a zero byte in the AU
// manufacturer code.
std::expected<std::unique_ptr<DescriptorEntry>, DescriptorError> convert_descriptor(
    const PluginDescriptor& descriptor);

// What the factory-wide wrapper records carry, taken from the list of entries.
struct FactoryInfoContents {
  bool offers_vst3 = false;
  const char* vst3_vendor = nullptr;      // the first entry's vendor
  const char* vst3_vendor_url = nullptr;  // the first entry's url
  bool offers_auv2 = false;
  const char* auv2_manufacturer_code = nullptr;  // from the first entry with an AU part
  const char* auv2_manufacturer_name = nullptr;
  bool offers_aax = false;
  const char* aax_name = nullptr;    // from the first entry with an AAX part
  const char* aax_vendor = nullptr;  // the first entry's vendor
  std::uint32_t aax_flags = 0;       // that entry's four flag bytes read as one u32
  bool offers_aax_side_chain = false;
};

// The converted descriptors of a factory, in its index order; built once per process.
class DescriptorList {
 public:
  DescriptorList() = default;
  explicit DescriptorList(std::vector<std::unique_ptr<DescriptorEntry>> entries);

  std::uint32_t size() const noexcept { return static_cast<std::uint32_t>(entries_.size()); }
  // Null for an index at or beyond size().
  const DescriptorEntry* at(std::uint32_t index) const noexcept;
  const clap_plugin_descriptor_t* clap_descriptor(std::uint32_t index) const noexcept;
  // The first entry whose plug-in id equals `id` exactly, or null.
  const DescriptorEntry* find(std::string_view id) const noexcept;
  std::optional<std::uint32_t> index_of(std::string_view id) const noexcept;

  const Vst3PluginInfo* vst3_info(std::uint32_t index) const noexcept;
  const AaxPluginInfo* aax_info(std::uint32_t index) const noexcept;
  bool fill_auv2_info(std::uint32_t index, Auv2PluginInfo& out) const noexcept;
  // 1 when the entry's AAX part asks for a side-chain, else 0.
  std::uint32_t aax_input_port_index(std::uint32_t index) const noexcept;

  const FactoryInfoContents& factory_info() const noexcept { return factory_info_; }

 private:
  std::vector<std::unique_ptr<DescriptorEntry>> entries_;
  FactoryInfoContents factory_info_;
};

// Asks `descriptor_at` for indices 0..count-1; a missing descriptor is skipped, and a
// malformed one is logged as an error and skipped.
DescriptorList build_descriptor_list(
    std::uint32_t count,
    const std::function<std::optional<PluginDescriptor>(std::uint32_t)>& descriptor_at);

}  // namespace tesk_clap_adapter

template <>
struct fmt::formatter<tesk_clap_adapter::DescriptorError> : fmt::formatter<std::string_view> {
  auto format(const tesk_clap_adapter::DescriptorError& error, fmt::format_context& ctx) const {
    return fmt::formatter<std::string_view>::format(error.display(), ctx);
  }
};
