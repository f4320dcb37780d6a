/*
 * Maps a run-time filter order to stage objects whose order is a template argument, and builds
 * banks of such stages. The float and double entry points share the same templates, and
 * transition_for_order supplies the width for every supported order.
 */
#include "marrowick_oversampling/halfband.hpp"

#include <cstdio>
#include <cstdlib>

namespace marrowick_oversampling {
namespace {

// An unsupported order yields null before any pair is constructed, so the 0.0 width it looked up
// is not used.
template <class T>
std::unique_ptr<HalfbandStage<T>> make_pair(std::uint32_t order) {
  const double transition = transition_for_order(order);
  switch (order) {
    case 6: return std::make_unique<HalfbandPair<T, 6>>(transition);
    case 8: return std::make_unique<HalfbandPair<T, 8>>(transition);
    case 10: return std::make_unique<HalfbandPair<T, 10>>(transition);
    case 12: return std::make_unique<HalfbandPair<T, 12>>(transition);
    default: return nullptr;
  }
}

template <class T>
HalfbandFilterBank<T> make_bank(std::uint32_t order, std::size_t stage_count) {
  HalfbandFilterBank<T> bank;
  bank.order = order;
  // Each channel gets stages built by its own call, so filter state is not shared between
  // channels. An unsupported order aborts here instead of returning an empty bank.
  for (auto& list : bank.channels) {
    auto stages = build_halfband_stages<T>(order, stage_count);
    if (!stages) contract_failure("supported IIR order");
    list = std::move(*stages);
  }
  return bank;
}

}  // namespace

void contract_failure(const char* message) noexcept {
  std::fprintf(stderr, "%s\n", message);
  std::fflush(stderr);
  std::abort();
}

// Returns 0.0 for an unsupported order. Callers can use that as a validity test because real
// widths are positive, and coefs_transition aborts on 0.0.
double transition_for_order(std::uint32_t order) noexcept {
  switch (order) {
    case 6: return 0.0246851;
    case 8: return 0.0343747;
    case 10: return 0.0416368;
    case 12: return 0.0472053;
    default: return 0.0;
  }
}

std::unique_ptr<HalfbandStage<float>> make_halfband_pair_f32(std::uint32_t order) { return make_pair<float>(order); }
std::unique_ptr<HalfbandStage<double>> make_halfband_pair_f64(std::uint32_t order) { return make_pair<double>(order); }

HalfbandFilterBank<float> build_halfband_bank_f32(std::uint32_t order, std::size_t stage_count) {
  return make_bank<float>(order, stage_count);
}
HalfbandFilterBank<double> build_halfband_bank_f64(std::uint32_t order, std::size_t stage_count) {
  return make_bank<double>(order, stage_count);
}

}  // namespace marrowick_oversampling
