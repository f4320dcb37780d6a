// Ping-pong buffers that run one channel up through a list of 2x stages and back down.
//
//     auto cascade = cascade_new<double>(max_block, 16);        // main thread: allocates
//     cascade_load(cascade, input);                             // audio thread from here on
//     cascade_upsample(cascade, stages, 2);                     // 4x
//     apply_curve(cascade_data_mut(cascade));                   // n * 4 samples, in place
//     cascade_downsample(cascade, stages, 2);
//     std::span<const double> out = cascade_output(cascade);    // n samples
//
// Nothing but cascade_new allocates. Loading reads every non-finite input sample (NaN,
// infinity) as 0, so a bad sample from upstream never reaches a filter's state.
#pragma once

#include <cmath>
#include <cstddef>
#include <limits>
#include <span>
#include <vector>

#include "marrowick_oversampling/halfband.hpp"

namespace marrowick_oversampling {

template <class T>
class OversamplingCascade {
 public:
  OversamplingCascade(std::size_t max_block, std::size_t max_factor) {
    if (max_factor == 0 || (max_factor & (max_factor - 1)) != 0) {
      contract_failure("assertion failed: max_factor.is_power_of_two()");
    }
    if (max_block != 0 && max_factor > std::numeric_limits<std::size_t>::max() / max_block) {
      contract_failure("oversampling capacity overflow");
    }
    capacity_ = max_block * max_factor;
    a_.assign(capacity_, T(0));
    b_.assign(capacity_, T(0));
  }

  std::size_t capacity() const noexcept { return capacity_; }
  std::size_t len() const noexcept { return len_; }
  bool in_b() const noexcept { return in_b_; }

  void load(std::span<const T> input) noexcept {
    if (input.size() > capacity_) contract_failure("oversampling cascade load exceeds its capacity");
    T* dst = a_.data();
    for (std::size_t i = 0; i < input.size(); ++i) {
      const T x = input[i];
      // x - x is 0 for every finite x and NaN otherwise.
      dst[i] = (x - x == T(0)) ? x : T(0);
    }
    len_ = input.size();
    in_b_ = false;
  }

  void upsample(StageList<T>& stages, std::size_t count) noexcept {
    if (count > stages.size()) contract_failure("oversampling cascade stage count exceeds the stage list");
    for (std::size_t s = 0; s < count; ++s) {
      const std::size_t d = len_;
      if (2 * d > capacity_) contract_failure("oversampling cascade upsample exceeds its capacity");
      stages[s]->process_up(std::span<const T>(current(), d), std::span<T>(other(), 2 * d));
      in_b_ = !in_b_;
      len_ = 2 * d;
    }
  }

  void downsample(StageList<T>& stages, std::size_t count) noexcept {
    if (count > stages.size()) contract_failure("oversampling cascade stage count exceeds the stage list");
    for (std::size_t s = count; s-- > 0;) {
      const std::size_t d = len_;
      const std::size_t g = d / 2;
      stages[s]->process_down(std::span<const T>(current(), d), std::span<T>(other(), g));
      in_b_ = !in_b_;
      len_ = g;
    }
  }

  std::span<T> data_mut() noexcept { return {current(), len_}; }
  std::span<const T> output() const noexcept { return {in_b_ ? b_.data() : a_.data(), len_}; }

 private:
  T* current() noexcept { return in_b_ ? b_.data() : a_.data(); }
  T* other() noexcept { return in_b_ ? a_.data() : b_.data(); }

  std::vector<T> a_;
  std::vector<T> b_;
  std::size_t capacity_ = 0;
  std::size_t len_ = 0;
  bool in_b_ = false;
};

// Buffers of max_block * max_factor samples each; max_factor must be a power of two.
template <class T>
OversamplingCascade<T> cascade_new(std::size_t max_block, std::size_t max_factor) {
  return OversamplingCascade<T>(max_block, max_factor);
}
template <class T>
void cascade_load(OversamplingCascade<T>& cascade, std::span<const T> input) noexcept {
  cascade.load(input);
}
// Runs stages 0 .. count - 1 upwards; the data grows by 2^count.
template <class T>
void cascade_upsample(OversamplingCascade<T>& cascade, StageList<T>& stages, std::size_t count) noexcept {
  cascade.upsample(stages, count);
}
// Runs stages count - 1 .. 0 downwards.
template <class T>
void cascade_downsample(OversamplingCascade<T>& cascade, StageList<T>& stages, std::size_t count) noexcept {
  cascade.downsample(stages, count);
}
template <class T>
std::span<T> cascade_data_mut(OversamplingCascade<T>& cascade) noexcept {
  return cascade.data_mut();
}
template <class T>
std::span<const T> cascade_output(const OversamplingCascade<T>& cascade) noexcept {
  return cascade.output();
}

}  // namespace marrowick_oversampling
