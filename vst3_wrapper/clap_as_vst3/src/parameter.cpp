/*
 * Translates between CLAP parameters, with plain values in their own range, and VST3 parameters,
 * with values from 0 to 1. A Vst3Parameter is built from a CLAP parameter, a MIDI controller or a
 * preset list, and its step count and range then drive both conversions. ParameterContainer owns
 * the parameters in order and finds them through two maps, one by VST3 id and one by CLAP id. Both
 * maps hold positions in the vector, so they must change together with it.
 */
#include "clap_as_vst3/parameter.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "clap_as_vst3/text.hpp"

namespace clap_as_vst3 {
using namespace Steinberg;
using namespace Steinberg::Vst;

namespace {
void set_title(ParameterInfo& info, std::string_view title, std::string_view shortTitle) {
  // 126 units and the terminating zero, as hosts show them.
  utf8_to_utf16(title, info.title, 127);
  utf8_to_utf16(shortTitle, info.shortTitle, 127);
  info.units[0] = 0;
}
}  // namespace

std::unique_ptr<Vst3Parameter> Vst3Parameter::create(const clap_param_info_t& info, const UnitLookup& unitOf) {
  std::unique_ptr<Vst3Parameter> p(new Vst3Parameter());
  auto& v = p->info_;
  // VST3 parameter ids leave out the top bit, so 0x80000005 becomes 5 here. The full CLAP id is
  // kept in p->id, for byClapId.
  v.id = info.id & 0x7FFFFFFF;
  // strnlen stops at the array's size, so a name that fills it without a terminating zero is not
  // read past its end.
  const std::string_view name(info.name, strnlen(info.name, sizeof info.name));
  set_title(v, name, name);
  const std::string module(info.module, strnlen(info.module, sizeof info.module));
  v.unitId = !module.empty() && unitOf ? unitOf(module) : kRootUnitId;
  v.flags = 0;
  if (info.flags & CLAP_PARAM_IS_AUTOMATABLE) v.flags |= ParameterInfo::kCanAutomate;
  if (info.flags & CLAP_PARAM_IS_READONLY) v.flags |= ParameterInfo::kIsReadOnly;
  if (info.flags & CLAP_PARAM_IS_ENUM) v.flags |= ParameterInfo::kIsList;
  if (info.flags & CLAP_PARAM_IS_HIDDEN) v.flags |= ParameterInfo::kIsHidden;
  if (info.flags & CLAP_PARAM_IS_BYPASS) v.flags |= ParameterInfo::kIsBypass;
  const bool stepped = (info.flags & (CLAP_PARAM_IS_STEPPED | CLAP_PARAM_IS_ENUM)) != 0;
  // Steps are the gaps between values: a range of 0 to 3 has 3 steps and 4 values. A count of 0
  // means continuous.
  v.stepCount = stepped ? static_cast<int32>(std::trunc(info.max_value - info.min_value)) : 0;
  const double range = info.max_value - info.min_value;
  // An empty range has one value: its default is 0.
  v.defaultNormalizedValue = range > 0 ? std::clamp((info.default_value - info.min_value) / range, 0.0, 1.0) : 0.0;
  p->valueNormalized_ = v.defaultNormalizedValue;
  p->id = info.id;
  p->cookie = info.cookie;
  p->min_value = info.min_value;
  p->max_value = info.max_value;
  return p;
}

std::unique_ptr<Vst3Parameter> Vst3Parameter::create(std::uint8_t, std::uint8_t channel, std::uint8_t controller,
                                                     ParamID id) {
  std::unique_ptr<Vst3Parameter> p(new Vst3Parameter());
  auto& v = p->info_;
  v.id = id;
  set_title(v, "MIDI/controller", "controller");
  v.defaultNormalizedValue = 0;
  // Controller 129 takes 14-bit values, 0 to 16383; the others take 7-bit values, 0 to 127.
  v.stepCount = controller == 129 ? 16383 : 127;
  v.flags = controller == 130 ? (ParameterInfo::kCanAutomate | ParameterInfo::kIsProgramChange) : 0;
  p->min_value = 0;
  p->max_value = v.stepCount;
  p->isMidi = true;
  p->channel = channel;
  p->controller = controller;
  return p;
}

std::unique_ptr<Vst3Parameter> Vst3Parameter::createPresetSelector(ParamID id, std::int32_t presetCount) {
  std::unique_ptr<Vst3Parameter> p(new Vst3Parameter());
  auto& v = p->info_;
  v.id = id;
  set_title(v, "Preset", "Preset");
  v.defaultNormalizedValue = 0;
  v.unitId = kRootUnitId;
  p->isPresetSelector = true;
  p->cookie = nullptr;
  p->resizePresetSelector(presetCount);
  return p;
}

// Five presets give 4 steps and the values 0 to 4. The flags are rebuilt from nothing each time,
// so a selector hidden for lack of presets shows again once there are some.
void Vst3Parameter::resizePresetSelector(std::int32_t presetCount) {
  info_.stepCount = presetCount >= 2 ? presetCount - 1 : 0;
  min_value = 0;
  max_value = info_.stepCount;
  info_.flags = ParameterInfo::kIsProgramChange | ParameterInfo::kIsList;
  if (presetCount <= 0) info_.flags |= ParameterInfo::kIsHidden;
}

// Returns true only if the stored value changed. The clamp comes first, so 1.5 on a parameter
// already at 1 reports no change.
bool Vst3Parameter::setNormalized(double value) {
  value = std::clamp(value, 0.0, 1.0);
  if (value == valueNormalized_) return false;
  valueNormalized_ = value;
  return true;
}

// Stepped example: with min 1 and 4 steps, 0.5 gives 0.5 * 4 + 1 = 3.
double Vst3Parameter::asClapValue(double normalized) const noexcept {
  const int32 steps = info_.stepCount;
  if (steps > 0) return normalized * steps + min_value;
  return normalized * (max_value - min_value) + min_value;
}

double Vst3Parameter::normalizedFromClapValue(double clapValue) const noexcept {
  const int32 steps = info_.stepCount;
  if (steps > 0) {
    // Drops the fraction to land on a step: with min 1 and 4 steps, 3.7 gives floor(2.7) / 4 =
    // 0.5.
    return std::floor(clapValue - min_value) / static_cast<double>(static_cast<float>(steps));
  }
  const double range = max_value - min_value;
  // An empty range would divide by zero; 0 matches the default that create gives such a parameter.
  if (range <= 0) return 0;
  return (clapValue - min_value) / range;
}

void ParameterContainer::clear() {
  params_.clear();
  byId_.clear();
  byClapId_.clear();
}

// Returns null for a null parameter or a VST3 id already taken, and the rejected parameter is
// destroyed. Otherwise the pointer stays valid while others are added, because the vector moves
// only the owning pointers, until remove or clear deletes the parameter.
Vst3Parameter* ParameterContainer::add(std::unique_ptr<Vst3Parameter> parameter) {
  if (!parameter || byId_.contains(parameter->getInfo().id)) return nullptr;
  const std::size_t index = params_.size();
  byId_.emplace(parameter->getInfo().id, index);
  // MIDI parameters and preset selectors have no CLAP counterpart, and their create functions
  // leave id unset.
  if (!parameter->isMidi && !parameter->isPresetSelector) byClapId_.emplace(parameter->id, index);
  params_.push_back(std::move(parameter));
  return params_.back().get();
}

Vst3Parameter* ParameterContainer::getParameter(ParamID id) const {
  auto it = byId_.find(id);
  return it == byId_.end() ? nullptr : params_[it->second].get();
}

Vst3Parameter* ParameterContainer::byClapId(clap_id id) const {
  auto it = byClapId_.find(id);
  return it == byClapId_.end() ? nullptr : params_[it->second].get();
}

bool ParameterContainer::remove(ParamID id) {
  auto it = byId_.find(id);
  if (it == byId_.end()) return false;
  params_.erase(params_.begin() + static_cast<std::ptrdiff_t>(it->second));
  // Erasing moves later parameters down by one: without position 1, the one at 2 is now at 1, and
  // the maps would point to the wrong entries.
  reindex();
  return true;
}

void ParameterContainer::reindex() {
  byId_.clear();
  byClapId_.clear();
  for (std::size_t i = 0; i < params_.size(); ++i) {
    byId_.emplace(params_[i]->getInfo().id, i);
    if (!params_[i]->isMidi && !params_[i]->isPresetSelector) byClapId_.emplace(params_[i]->id, i);
  }
}

}  // namespace clap_as_vst3
