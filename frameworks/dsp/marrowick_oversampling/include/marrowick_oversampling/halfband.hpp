// 2x half-band stages (polyphase allpass, two lanes), their banks per order and channel.
//
// A stage doubles (process_up) or halves (process_down) the rate of one channel. Each stage
// holds an up filter and a down filter designed with the same arguments; their state is a
// flat list of values so that history can be carried between the 32-bit and 64-bit builds.
//
//     auto bank = marrowick_oversampling::build_halfband_bank_f64(8, 4);
//     bank.channels[0][0]->process_up(input, twice_as_long_output);
//
// Stages are built on the main thread; processing allocates nothing, takes no lock and
// makes no system call. Non-finite values never stay in a filter's state: a block that
// leaves a non-finite value in it resets that filter to silence at the end of the block.
#pragma once

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <type_traits>
#include <vector>

#include "marrowick_oversampling/design.hpp"

namespace marrowick_oversampling {

// Transition bandwidths of the offered IIR orders (6, 8, 10, 12); 0 for any other order.
double transition_for_order(std::uint32_t order) noexcept;
inline constexpr std::array<std::uint32_t, 4> kSupportedOrders = {6, 8, 10, 12};

// Stops the process with a message: violated preconditions of the callers.
[[noreturn]] void contract_failure(const char* message) noexcept;

template <class T>
class HalfbandStage {
 public:
  virtual ~HalfbandStage() = default;
  // 2 * (N + 2): the up filter's state values, then the down filter's.
  virtual std::size_t state_len() const noexcept = 0;
  virtual double get_state(std::size_t index) const noexcept = 0;
  virtual void set_state(std::size_t index, double value) noexcept = 0;
  // min(input size, output size / 2) input samples in, twice as many out.
  virtual void process_up(std::span<const T> input, std::span<T> output) noexcept = 0;
  // min(output size, input size / 2) samples out, twice as many read.
  virtual void process_down(std::span<const T> input, std::span<T> output) noexcept = 0;
  virtual void reset() noexcept = 0;
  // Delay of one up-then-down pass in base-rate samples, measured at 4000 Hz of a 44100 Hz
  // base rate, for a stage whose high rate is factor times the base rate.
  virtual double latency(std::uint32_t factor) const = 0;
};

// One direction of a stage: N coefficients used in pairs (a[2k] lane 0, a[2k+1] lane 1) by
// section k; state X lane 0, X lane 1, then Y_k lane 0, Y_k lane 1 for every section.
template <class T, std::size_t N>
class HalfbandFilter {
  static_assert(N % 2 == 0 && N > 0);

 public:
  static constexpr std::size_t kSections = N / 2;
  static constexpr std::size_t kStateLen = N + 2;

  explicit HalfbandFilter(double transition) : design_(coefs_transition(N, transition)) {
    for (std::size_t i = 0; i < N; ++i) coefs_[i] = static_cast<T>(design_[i]);
  }

  const std::vector<double>& design() const noexcept { return design_; }
  const std::array<T, N>& coefficients() const noexcept { return coefs_; }
  std::array<T, kStateLen>& state() noexcept { return state_; }
  const std::array<T, kStateLen>& state() const noexcept { return state_; }
  void reset() noexcept { state_.fill(T(0)); }

  void process_up(const T* in, T* out, std::size_t n) noexcept {
    T s[kStateLen];
    for (std::size_t j = 0; j < kStateLen; ++j) s[j] = state_[j];
    for (std::size_t i = 0; i < n; ++i) {
      T v0 = in[i];
      T v1 = in[i];
      run_sections(s, v0, v1);
      out[2 * i] = v0;
      out[2 * i + 1] = v1;
    }
    store(s);
  }

  void process_down(const T* in, T* out, std::size_t n) noexcept {
    T s[kStateLen];
    for (std::size_t j = 0; j < kStateLen; ++j) s[j] = state_[j];
    for (std::size_t i = 0; i < n; ++i) {
      T v0 = in[2 * i + 1];
      T v1 = in[2 * i];
      run_sections(s, v0, v1);
      out[i] = (v0 + v1) * T(0.5);
    }
    store(s);
  }

 private:
  // y = (v - Y) * a + P for each section; P is the previous input pair of the section.
  inline void run_sections(T* s, T& v0, T& v1) const noexcept {
    T p0 = s[0];
    T p1 = s[1];
    s[0] = v0;
    s[1] = v1;
    for (std::size_t k = 0; k < kSections; ++k) {
      const T y0 = (v0 - s[2 + 2 * k]) * coefs_[2 * k] + p0;
      const T y1 = (v1 - s[3 + 2 * k]) * coefs_[2 * k + 1] + p1;
      p0 = s[2 + 2 * k];
      p1 = s[3 + 2 * k];
      s[2 + 2 * k] = y0;
      s[3 + 2 * k] = y1;
      v0 = y0;
      v1 = y1;
    }
  }

  void store(const T* s) noexcept {
    T sum = T(0);
    for (std::size_t j = 0; j < kStateLen; ++j) sum += s[j] * T(0);
    // sum is 0 unless some value is infinite or NaN.
    if (sum != T(0)) {
      state_.fill(T(0));
      return;
    }
    for (std::size_t j = 0; j < kStateLen; ++j) state_[j] = s[j];
  }

  std::vector<double> design_;
  std::array<T, N> coefs_{};
  std::array<T, kStateLen> state_{};
};

template <class T, std::size_t N>
class HalfbandPair final : public HalfbandStage<T> {
 public:
  using Filter = HalfbandFilter<T, N>;
  static constexpr std::size_t kFilterState = Filter::kStateLen;

  explicit HalfbandPair(double transition) : up_(transition), down_(transition) {}

  std::size_t state_len() const noexcept override { return 2 * kFilterState; }

  double get_state(std::size_t index) const noexcept override {
    if (index >= 2 * kFilterState) contract_failure("halfband stage state index out of bounds");
    return index < kFilterState ? static_cast<double>(up_.state()[index])
                                : static_cast<double>(down_.state()[index - kFilterState]);
  }

  void set_state(std::size_t index, double value) noexcept override {
    if (index >= 2 * kFilterState) contract_failure("halfband stage state index out of bounds");
    if (index < kFilterState) {
      up_.state()[index] = static_cast<T>(value);
    } else {
      down_.state()[index - kFilterState] = static_cast<T>(value);
    }
  }

  void process_up(std::span<const T> input, std::span<T> output) noexcept override {
    const std::size_t n = std::min(input.size(), output.size() / 2);
    if (n > 0) up_.process_up(input.data(), output.data(), n);
  }

  void process_down(std::span<const T> input, std::span<T> output) noexcept override {
    const std::size_t n = std::min(output.size(), input.size() / 2);
    if (n > 0) down_.process_down(input.data(), output.data(), n);
  }

  void reset() noexcept override {
    up_.reset();
    down_.reset();
  }

  double latency(std::uint32_t factor) const override {
    const double f = (4000.0 / 44100.0) / static_cast<double>(factor);
    const double up = phase_delay(up_.design(), f);
    const double down = phase_delay(down_.design(), f);
    return up / static_cast<double>(factor) + (down - 1.0) / static_cast<double>(factor);
  }

  const Filter& up_filter() const noexcept { return up_; }
  const Filter& down_filter() const noexcept { return down_; }

 private:
  Filter up_;
  Filter down_;
};

template <class T>
using StageList = std::vector<std::unique_ptr<HalfbandStage<T>>>;

// Orders 6, 8, 10 and 12; null for any other order.
std::unique_ptr<HalfbandStage<float>> make_halfband_pair_f32(std::uint32_t order);
std::unique_ptr<HalfbandStage<double>> make_halfband_pair_f64(std::uint32_t order);

template <class T>
std::unique_ptr<HalfbandStage<T>> make_halfband_pair(std::uint32_t order) {
  if constexpr (std::is_same_v<T, float>) {
    return make_halfband_pair_f32(order);
  } else {
    return make_halfband_pair_f64(order);
  }
}

template <class T>
std::optional<StageList<T>> build_halfband_stages(std::uint32_t order, std::size_t stage_count) {
  if (transition_for_order(order) == 0.0) return std::nullopt;
  StageList<T> stages;
  stages.reserve(stage_count);
  for (std::size_t i = 0; i < stage_count; ++i) stages.push_back(make_halfband_pair<T>(order));
  return stages;
}

// One order, one sample type: a stage list per channel; stage 0 works between the base rate
// and 2x, stage 1 between 2x and 4x, and so on.
template <class T>
struct HalfbandFilterBank {
  std::uint32_t order = 0;
  std::array<StageList<T>, 2> channels;
};

// Stops with "supported IIR order" for an order other than 6, 8, 10 and 12.
HalfbandFilterBank<float> build_halfband_bank_f32(std::uint32_t order, std::size_t stage_count);
HalfbandFilterBank<double> build_halfband_bank_f64(std::uint32_t order, std::size_t stage_count);

template <class T>
HalfbandFilterBank<T> build_halfband_bank(std::uint32_t order, std::size_t stage_count) {
  if constexpr (std::is_same_v<T, float>) {
    return build_halfband_bank_f32(order, stage_count);
  } else {
    return build_halfband_bank_f64(order, stage_count);
  }
}

// For each stage index below the shorter list's length, every state value of the
// destination stage is taken from the source stage (converted through double).
template <class D, class S>
void copy_stage_states(StageList<D>& destination, const StageList<S>& source) noexcept {
  const std::size_t count = std::min(destination.size(), source.size());
  for (std::size_t i = 0; i < count; ++i) {
    const std::size_t len = destination[i]->state_len();
    for (std::size_t j = 0; j < len; ++j) destination[i]->set_state(j, source[i]->get_state(j));
  }
}

// The four banks of one sample type, orders 6, 8, 10, 12 in that order.
template <class T>
struct HalfbandBankSet {
  std::array<HalfbandFilterBank<T>, 4> banks;
  std::array<std::uint32_t, 4> orders = kSupportedOrders;

  static HalfbandBankSet build(std::size_t stage_count) {
    HalfbandBankSet set;
    for (std::size_t b = 0; b < set.banks.size(); ++b) set.banks[b] = build_halfband_bank<T>(set.orders[b], stage_count);
    return set;
  }

  // The stage list of the bank with this order (first match) and channel (0 or 1), or null.
  StageList<T>* stages_for(std::uint32_t order, std::size_t channel) noexcept {
    if (channel > 1) contract_failure("halfband bank channel out of bounds");
    for (std::size_t b = 0; b < orders.size(); ++b) {
      if (orders[b] == order) return &banks[b].channels[channel];
    }
    return nullptr;
  }

  void reset_all_stages() noexcept {
    for (auto& bank : banks) {
      for (auto& list : bank.channels) {
        for (auto& stage : list) stage->reset();
      }
    }
  }
};

template <class D, class S>
void copy_bank_states(HalfbandBankSet<D>& destination, const HalfbandBankSet<S>& source) noexcept {
  for (std::size_t b = 0; b < destination.banks.size(); ++b) {
    for (std::size_t c = 0; c < 2; ++c) copy_stage_states(destination.banks[b].channels[c], source.banks[b].channels[c]);
  }
}

}  // namespace marrowick_oversampling
