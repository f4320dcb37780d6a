/*
 * Copies the product's plugin descriptors into entries that own their text, and points the C
 * records for CLAP, VST3 and AAX at those copies. build_descriptor_list asks the product for each
 * index, convert_descriptor checks and copies one descriptor, and the resulting DescriptorList
 * answers lookups by index or id. Each entry sits on the heap behind a unique_ptr, so pointers
 * into it stay valid when the vector or the list is moved. The list's constructor also condenses
 * the entries into one factory-wide record, which borrows its text from them.
 */
#include "tesk_clap_adapter/descriptor.hpp"

#include <cstring>

#include <tesk_log/log.hpp>

namespace tesk_clap_adapter {
namespace {

constexpr std::string_view kDescriptorTarget = "tesk_clap_adapter::descriptor";

// Indexed by the numeric value of ClapFeature, so the order here must follow the enum: code 0
// gives "audio-effect", code 2 "ambisonic". Too few strings would still compile and leave null
// pointers at the end.
constexpr std::array<const char*, kClapFeatureCount> kFeatureIds = {
    "audio-effect", "analyzer", "ambisonic", "chorus", "compressor", "de-esser", "delay",
    "instrument", "note-effect", "note-detector",
    "drum", "drum-machine", "equalizer", "expander", "filter", "flanger", "frequency-shifter",
    "gate", "glitch", "granular",
    "distortion", "limiter", "mastering", "mixing", "mono", "multi-effects", "phaser",
    "phase-vocoder", "pitch-correction", "pitch-shifter",
    "restoration", "reverb", "sampler", "stereo", "surround", "synthesizer",
    "transient-shaper", "tremolo", "utility",
};

// A C string ends at its first NUL, so text with one inside would reach the host cut short. It is
// refused instead of truncated. Empty text passes.
std::expected<std::string, DescriptorError> c_text(std::string_view text) {
  if (text.find('\0') != std::string_view::npos) {
    return std::unexpected(DescriptorError{DescriptorError::Kind::NulInText});
  }
  return std::string(text);
}

}  // namespace

const char* clap_feature_id(ClapFeature feature) noexcept {
  const auto code = static_cast<std::size_t>(feature);
  return code < kFeatureIds.size() ? kFeatureIds[code] : nullptr;
}

std::string DescriptorError::display() const {
  switch (kind) {
    case Kind::NulInText:
      return "plugin descriptor strings must not contain NUL bytes";
    case Kind::ZeroInFourCharCode:
      return fmt::format("four char code contains a zero byte at position {}", position);
  }
  return "invalid plugin descriptor";
}

const char* DescriptorEntry::au_manufacturer_code() const noexcept {
  return has_au() ? au_manufacturer_code_.data() : nullptr;
}

const char* DescriptorEntry::au_manufacturer_name() const noexcept {
  return has_au() ? au_manufacturer_name_.c_str() : nullptr;
}

// Leaves out untouched when there is no AU part. Each code takes five bytes: four characters
// copied without a terminator, then the NUL that makes it a C string.
bool DescriptorEntry::fill_auv2_info(Auv2PluginInfo& out) const noexcept {
  if (!has_au()) {
    return false;
  }
  std::memcpy(out.au_type, descriptor_.au->type.data(), 4);
  out.au_type[4] = '\0';
  std::memcpy(out.au_subt, descriptor_.au->subtype.data(), 4);
  out.au_subt[4] = '\0';
  return true;
}

// All or nothing: the first bad text or code returns an error and the unique_ptr drops the
// half-filled entry. The entry is built in place on the heap because later steps store pointers to
// its own strings and arrays; copying or moving the finished object would leave those pointers
// aimed at the old one.
std::expected<std::unique_ptr<DescriptorEntry>, DescriptorError> convert_descriptor(
    const PluginDescriptor& descriptor) {
  std::unique_ptr<DescriptorEntry> entry(new DescriptorEntry());
  DescriptorEntry& e = *entry;

  // 1. The CLAP texts.
  const std::pair<std::string_view, std::string*> texts[] = {
      {descriptor.id, &e.id_},           {descriptor.name, &e.name_},
      {descriptor.vendor, &e.vendor_},   {descriptor.url, &e.url_},
      {descriptor.manual_url, &e.manual_url_}, {descriptor.support_url, &e.support_url_},
      {descriptor.version, &e.version_}, {descriptor.description, &e.description_},
  };
  for (const auto& [text, copy] : texts) {
    auto converted = c_text(text);
    if (!converted) return std::unexpected(converted.error());
    *copy = std::move(*converted);
  }

  // 2. Features, in the product's order, then the terminating null pointer. A code outside
  // the table would hand the host a null in the middle of the list; it is left out instead.
  e.feature_codes_.assign(descriptor.features.begin(), descriptor.features.end());
  for (const ClapFeature feature : e.feature_codes_) {
    if (const char* id = clap_feature_id(feature)) {
      e.features_.push_back(id);
    } else {
      TESK_LOG_WARN(kDescriptorTarget, "unknown CLAP feature code {} left out of descriptor {}",
                    static_cast<unsigned>(feature), e.id_);
    }
  }
  // Added even when no feature was accepted, so the host then reads an empty list. It must also be
  // the last push_back, because a reallocation after features_.data() is taken would leave the
  // CLAP descriptor with a stale pointer.
  e.features_.push_back(nullptr);

  // 3. AU part: the manufacturer code must be four non-zero bytes.
  if (descriptor.au) {
    const FourCharCode& code = descriptor.au->manufacturer_code;
    for (std::size_t i = 0; i < code.size(); ++i) {
      // The code is later handed out as a C string, where a zero byte would end it early. For the
      // bytes 'A', 'B', 0, 'D' the loop stops at i = 2 and the error reports position 2.
      if (code[i] == 0) {
        return std::unexpected(DescriptorError{DescriptorError::Kind::ZeroInFourCharCode, i});
      }
      e.au_manufacturer_code_[i] = static_cast<char>(code[i]);
    }
    e.au_manufacturer_code_[4] = '\0';
    auto name = c_text(descriptor.au->manufacturer_name);
    if (!name) return std::unexpected(name.error());
    e.au_manufacturer_name_ = std::move(*name);
  }

  // 4. VST3 part.
  if (descriptor.vst3) {
    auto subcategories = c_text(descriptor.vst3->subcategories);
    if (!subcategories) return std::unexpected(subcategories.error());
    e.vst3_subcategories_ = std::move(*subcategories);
    e.vst3_class_id_ = descriptor.vst3->class_id;
    e.has_vst3_ = true;
  }

  // 5. AAX part, passed through as it is.
  if (descriptor.aax) {
    const AaxDescriptor& aax = *descriptor.aax;
    auto name = c_text(aax.name);
    if (!name) return std::unexpected(name.error());
    e.aax_name_ = std::move(*name);
    if (aax.optional_text) {
      auto text = c_text(*aax.optional_text);
      if (!text) return std::unexpected(text.error());
      e.aax_optional_text_ = std::move(*text);
    }
    // Filled only after aax_optional_text_ has its final value, because optional_text points into
    // that string. Text and mask go together: a pointer with 0xFFFF, or null with 0.
    e.aax_info_ = AaxPluginInfo{
        .category = aax.category,
        .manufacturer_id = aax.manufacturer_id,
        .product_id = aax.product_id,
        .padding = 0,
        .optional_text = e.aax_optional_text_ ? e.aax_optional_text_->c_str() : nullptr,
        .reserved = 0,
        .text_mask = e.aax_optional_text_ ? 0xFFFFu : 0u,
        .reserved_word = 0,
        .stem_config_count = aax.stem_config_count,
        .stem_config = aax.stem_config,
    };
    e.has_aax_ = true;
  }

  // 6. The VST3 record, the CLAP descriptor and the kept copy of the product's descriptor.
  e.vst3_info_ = Vst3PluginInfo{e.vendor_.c_str(), e.vst3_class_id_.data(),
                                e.vst3_subcategories_.c_str()};
  // The pointers are taken here, once every string and the feature list are complete. Assigning to
  // one of those members afterwards could move its buffer and leave the host with a dangling
  // pointer.
  e.clap_ = clap_plugin_descriptor_t{
      .clap_version = {1, 2, 2},
      .id = e.id_.c_str(),
      .name = e.name_.c_str(),
      .vendor = e.vendor_.c_str(),
      .url = e.url_.c_str(),
      .manual_url = e.manual_url_.c_str(),
      .support_url = e.support_url_.c_str(),
      .version = e.version_.c_str(),
      .description = e.description_.c_str(),
      .features = e.features_.data(),
  };
  e.descriptor_ = descriptor;
  // The kept descriptor takes its features from feature_codes_, which holds the codes as given, so
  // a code that was left out of features_ is still present here.
  e.descriptor_.features = e.feature_codes_;
  return entry;
}

// The VST3 and AAX vendor texts come from the first entry, whatever formats it offers, while the
// AUv2 and AAX details come from the first entry that has that part. With entries 0 (VST3 only), 1
// (AU) and 2 (AU), the manufacturer code is that of entry 1. An empty list keeps the defaults. The
// loop reads entries_, since the parameter has been moved from.
DescriptorList::DescriptorList(std::vector<std::unique_ptr<DescriptorEntry>> entries)
    : entries_(std::move(entries)) {
  FactoryInfoContents& info = factory_info_;
  if (!entries_.empty()) {
    info.vst3_vendor = entries_.front()->vendor();
    info.vst3_vendor_url = entries_.front()->url();
    info.aax_vendor = entries_.front()->vendor();
  }
  for (const auto& entry : entries_) {
    info.offers_vst3 = info.offers_vst3 || entry->vst3_info() != nullptr;
    if (entry->has_au() && !info.offers_auv2) {
      info.offers_auv2 = true;
      info.auv2_manufacturer_code = entry->au_manufacturer_code();
      info.auv2_manufacturer_name = entry->au_manufacturer_name();
    }
    if (entry->aax_info() != nullptr && !info.offers_aax) {
      info.offers_aax = true;
      info.aax_name = entry->aax_name();
      // Copies the raw flag bytes into the integer, so their order in memory decides its value.
      // The flags must hold at least sizeof aax_flags bytes.
      std::memcpy(&info.aax_flags, entry->descriptor().aax->flags.data(), sizeof info.aax_flags);
    }
    info.offers_aax_side_chain = info.offers_aax_side_chain || entry->aax_side_chain();
  }
}

// Gives null for an index past the end. The other lookups by index go through here and rely on
// that instead of checking the range themselves.
const DescriptorEntry* DescriptorList::at(std::uint32_t index) const noexcept {
  return index < entries_.size() ? entries_[index].get() : nullptr;
}

const clap_plugin_descriptor_t* DescriptorList::clap_descriptor(std::uint32_t index) const noexcept {
  const DescriptorEntry* entry = at(index);
  return entry ? entry->clap_descriptor() : nullptr;
}

// Compares exact bytes in list order, so if two entries share an id the lower index wins.
std::optional<std::uint32_t> DescriptorList::index_of(std::string_view id) const noexcept {
  for (std::size_t i = 0; i < entries_.size(); ++i) {
    if (entries_[i]->plugin_id() == id) return static_cast<std::uint32_t>(i);
  }
  return std::nullopt;
}

const DescriptorEntry* DescriptorList::find(std::string_view id) const noexcept {
  const auto index = index_of(id);
  return index ? at(*index) : nullptr;
}

const Vst3PluginInfo* DescriptorList::vst3_info(std::uint32_t index) const noexcept {
  const DescriptorEntry* entry = at(index);
  return entry ? entry->vst3_info() : nullptr;
}

const AaxPluginInfo* DescriptorList::aax_info(std::uint32_t index) const noexcept {
  const DescriptorEntry* entry = at(index);
  return entry ? entry->aax_info() : nullptr;
}

bool DescriptorList::fill_auv2_info(std::uint32_t index, Auv2PluginInfo& out) const noexcept {
  const DescriptorEntry* entry = at(index);
  return entry != nullptr && entry->fill_auv2_info(out);
}

// 0 covers three cases alike: a bad index, an entry without a side chain, and port 0 itself.
std::uint32_t DescriptorList::aax_input_port_index(std::uint32_t index) const noexcept {
  const DescriptorEntry* entry = at(index);
  return entry != nullptr && entry->aax_side_chain() ? 1u : 0u;
}

// Skipped descriptors leave no gap. If the product reports three and index 1 is absent or fails
// conversion, the list holds two and the product's index 2 becomes index 1 here. From then on,
// indexes refer to this list and not to the product's numbering.
DescriptorList build_descriptor_list(
    std::uint32_t count,
    const std::function<std::optional<PluginDescriptor>(std::uint32_t)>& descriptor_at) {
  std::vector<std::unique_ptr<DescriptorEntry>> entries;
  for (std::uint32_t index = 0; index < count; ++index) {
    const std::optional<PluginDescriptor> descriptor = descriptor_at(index);
    if (!descriptor) {
      continue;
    }
    auto entry = convert_descriptor(*descriptor);
    if (!entry) {
      TESK_LOG_ERROR(kDescriptorTarget, "plugin descriptor at index {} is not offered: {}", index,
                     entry.error());
      continue;
    }
    entries.push_back(std::move(*entry));
  }
  return DescriptorList(std::move(entries));
}

}  // namespace tesk_clap_adapter
