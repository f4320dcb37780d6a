// VST3 parameters of the wrapped plug-in: one per CLAP parameter (remembering its CLAP id,
// cookie, index and range), the MIDI controller parameters and the preset selector; and the
// container the controller keeps them in.
//
//     auto p = Vst3Parameter::create(info, [](const std::string& module) { return 0; });
//     double normalized = p->normalizedFromClapValue(2.7);
//     double clap = p->asClapValue(normalized);
#pragma once

#include <clap/ext/params.h>
#include <vst3/vst3.hpp>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

namespace clap_as_vst3 {

class Vst3Parameter {
 public:
  using UnitLookup = std::function<Steinberg::Vst::UnitID(const std::string& modulePath)>;

  static std::unique_ptr<Vst3Parameter> create(const clap_param_info_t& info, const UnitLookup& unitOf);
  static std::unique_ptr<Vst3Parameter> create(std::uint8_t bus, std::uint8_t channel, std::uint8_t controller,
                                               Steinberg::Vst::ParamID id);
  static std::unique_ptr<Vst3Parameter> createPresetSelector(Steinberg::Vst::ParamID id, std::int32_t presetCount);
  void resizePresetSelector(std::int32_t presetCount);

  // Clamps to 0..1 and stores; true when the value changed.
  bool setNormalized(double value);
  double getNormalized() const noexcept { return valueNormalized_; }

  // The CLAP value of a normalized value, and back (not clamped).
  double asClapValue(double normalized) const noexcept;
  double normalizedFromClapValue(double clapValue) const noexcept;

  Steinberg::Vst::ParameterInfo& getInfo() noexcept { return info_; }
  const Steinberg::Vst::ParameterInfo& getInfo() const noexcept { return info_; }

  std::int32_t param_index_for_clap_get_info = 0;
  clap_id id = 0;  // the CLAP id, unchanged
  void* cookie = nullptr;
  double min_value = 0;
  double max_value = 1;
  bool isMidi = false;
  bool isPresetSelector = false;
  std::uint8_t channel = 0;
  std::uint8_t controller = 0;

 private:
  Vst3Parameter() = default;
  Steinberg::Vst::ParameterInfo info_{};
  double valueNormalized_ = 0;
};

// The parameters in their order, found by VST3 id and by CLAP id.
class ParameterContainer {
 public:
  void clear();
  void reserve(std::size_t n) { params_.reserve(n); }
  Vst3Parameter* add(std::unique_ptr<Vst3Parameter> parameter);
  Vst3Parameter* getParameter(Steinberg::Vst::ParamID id) const;
  // Ordinary parameters only.
  Vst3Parameter* byClapId(clap_id id) const;
  bool remove(Steinberg::Vst::ParamID id);
  std::int32_t size() const noexcept { return static_cast<std::int32_t>(params_.size()); }
  Vst3Parameter* at(std::int32_t index) const {
    return index >= 0 && index < size() ? params_[static_cast<std::size_t>(index)].get() : nullptr;
  }

 private:
  void reindex();
  std::vector<std::unique_ptr<Vst3Parameter>> params_;
  std::unordered_map<Steinberg::Vst::ParamID, std::size_t> byId_;
  std::unordered_map<clap_id, std::size_t> byClapId_;
};

}  // namespace clap_as_vst3
