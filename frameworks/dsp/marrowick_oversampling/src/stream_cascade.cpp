/*
 * Runs four interleaved streams through the half-band stages by passing data back and forth
 * between two buffers. load fills a_, each pass reads the current buffer and writes the other,
 * then in_b_ flips and len_ doubles or halves. Callers load the streams, upsample, edit the data
 * in place and downsample by the same count. The constructor does the allocation and the
 * coefficient design, so later order changes only copy from a table and clear state.
 */
#include "marrowick_oversampling/stream_cascade.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "marrowick_oversampling/design.hpp"
#include "marrowick_oversampling/halfband.hpp"

namespace marrowick_oversampling {

// Declares the same four kernel signatures in one namespace per instruction set; the definitions
// are compiled separately for each.
#define DECLARE_KERNELS(ns)                                                                                          \
  namespace ns {                                                                                                     \
  void up_f32(std::uint32_t, const float*, StreamFilterState<float>&, const float*, float*, std::size_t);           \
  void down_f32(std::uint32_t, const float*, StreamFilterState<float>&, const float*, float*, std::size_t);         \
  void up_f64(std::uint32_t, const double*, StreamFilterState<double>&, const double*, double*, std::size_t);       \
  void down_f64(std::uint32_t, const double*, StreamFilterState<double>&, const double*, double*, std::size_t);     \
  }
DECLARE_KERNELS(sse2)
DECLARE_KERNELS(avx2)
#undef DECLARE_KERNELS

namespace {

template <class T>
void run(SimdLevel level, bool up, std::uint32_t order, const T* coefs, StreamFilterState<T>& state, const T* in,
         T* out, std::size_t n) {
  // Only the branch for T is instantiated, since the kernels of the other sample type would not
  // accept these pointers.
  if constexpr (std::is_same_v<T, float>) {
    if (level == SimdLevel::Avx2) {
      (up ? avx2::up_f32 : avx2::down_f32)(order, coefs, state, in, out, n);
    } else {
      (up ? sse2::up_f32 : sse2::down_f32)(order, coefs, state, in, out, n);
    }
  } else {
    if (level == SimdLevel::Avx2) {
      (up ? avx2::up_f64 : avx2::down_f64)(order, coefs, state, in, out, n);
    } else {
      (up ? sse2::up_f64 : sse2::down_f64)(order, coefs, state, in, out, n);
    }
  }
}

}  // namespace

SimdLevel detected_simd_level() noexcept {
  // Needed before the feature query in case this runs during static initialisation, ahead of the
  // runtime's own setup. Repeating it does no harm.
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx2") ? SimdLevel::Avx2 : SimdLevel::Sse2;
}

namespace {
// Maps 6, 8, 10, 12 to 0, 1, 2, 3. The order must have been checked first: a smaller one would
// wrap around in unsigned arithmetic and index far outside designs_.
std::size_t order_index(std::uint32_t order) noexcept { return (order - 6) / 2; }
}  // namespace

template <class T>
HalfbandStreamCascade<T>::HalfbandStreamCascade(std::size_t max_block, std::size_t max_factor, SimdLevel level)
    : level_(level) {
  // A power of two shares no bit with its predecessor: 8 & 7 is 0, while 6 & 5 is 4.
  if (max_factor == 0 || (max_factor & (max_factor - 1)) != 0) {
    contract_failure("assertion failed: max_factor.is_power_of_two()");
  }
  // Dividing the limit avoids computing a product that could itself overflow. It covers max_block
  // * max_factor * kStreamCount, the element count of each buffer; the zero test guards the
  // division.
  if (max_block != 0 && max_factor > std::numeric_limits<std::size_t>::max() / kStreamCount / max_block) {
    contract_failure("oversampling capacity overflow");
  }
  capacity_ = max_block * max_factor;
  a_.assign(capacity_ * kStreamCount, T(0));
  b_.assign(capacity_ * kStreamCount, T(0));
  for (const std::uint32_t order : kSupportedOrders) {
    // An order of N yields N coefficients, and the rest of the table row stays zero.
    const auto design = coefs_transition(order, transition_for_order(order));
    std::copy(design.begin(), design.end(), designs_[order_index(order)].begin());
  }
  set_order(8);
}

template <class T>
bool HalfbandStreamCascade<T>::set_order(std::uint32_t order) noexcept {
  // Checked before the loop so that a rejected order leaves all four streams as they were.
  if (transition_for_order(order) == 0.0) return false;
  for (std::size_t s = 0; s < kStreamCount; ++s) set_stream_order(s, order);
  return true;
}

template <class T>
bool HalfbandStreamCascade<T>::set_stream_order(std::size_t stream, std::uint32_t order) noexcept {
  if (stream >= kStreamCount) contract_failure("stream index out of bounds");
  if (transition_for_order(order) == 0.0) return false;
  orders_[stream] = order;
  const auto& design = designs_[order_index(order)];
  for (auto& stage : stages_) {
    // Every stage uses the same design. Slots from `order` upwards are zeroed, so with order 8
    // slots 8 to 11 hold nothing from an earlier, higher order.
    for (std::size_t j = 0; j < kMaxStreamCoefs; ++j) stage.coefs[j][stream] = j < order ? static_cast<T>(design[j]) : T(0);
  }
  // State gathered under the old coefficients does not fit the new ones, and the number of slots
  // in use changes with the order.
  reset_stream(stream);
  return true;
}

template <class T>
void HalfbandStreamCascade<T>::reset() noexcept {
  for (auto& stage : stages_) {
    stage.up = {};
    stage.down = {};
  }
}

template <class T>
void HalfbandStreamCascade<T>::reset_stream(std::size_t stream) noexcept {
  if (stream >= kStreamCount) contract_failure("stream index out of bounds");
  for (auto& stage : stages_) {
    for (auto* filter : {&stage.up, &stage.down}) {
      for (auto& value : filter->values) value[stream] = T(0);
    }
  }
}

template <class T>
void HalfbandStreamCascade<T>::load(std::size_t stream, std::span<const T> input) noexcept {
  if (stream >= kStreamCount || input.size() > capacity_) contract_failure("stream cascade load out of bounds");
  T* dst = a_.data() + stream;
  for (std::size_t i = 0; i < input.size(); ++i) {
    const T x = input[i];
    // x - x is 0 for a finite value but NaN for an infinity or NaN, so those are replaced before
    // they can enter the filter state.
    dst[kStreamCount * i] = (x - x == T(0)) ? x : T(0);
  }
  len_ = input.size();
  // Loading writes to a_ whichever buffer was current, so all streams of a pass have to be loaded
  // before the first upsample. The last load sets the length for all of them.
  in_b_ = false;
}

// Returns the order shared by the selected streams, with 0 meaning none seen yet. Mask 5 selects
// streams 0 and 2 and compares just those two. An empty mask aborts, so the result is a supported
// order.
template <class T>
std::uint32_t HalfbandStreamCascade<T>::pass_order(unsigned mask) const noexcept {
  if (mask == 0 || mask > kAllStreams) contract_failure("stream cascade mask out of bounds");
  std::uint32_t order = 0;
  for (std::size_t s = 0; s < kStreamCount; ++s) {
    if ((mask >> s & 1U) == 0) continue;
    if (order != 0 && orders_[s] != order) contract_failure("stream cascade pass mixes filter orders");
    order = orders_[s];
  }
  return order;
}

// Here n counts frames on the low-rate side: input frames when going up, output frames when going
// down. The caller flips in_b_ and updates len_ afterwards.
template <class T>
template <bool Up>
void HalfbandStreamCascade<T>::run_pass(std::size_t stage, std::uint32_t order, unsigned mask, std::size_t n) noexcept {
  auto& state = Up ? stages_[stage].up : stages_[stage].down;
  // The streams outside the mask run through the kernel as well; their state is put back.
  StreamFilterState<T> kept;
  // Only state is restored. The samples of unselected streams in the output buffer are still
  // overwritten by the kernel, so their data does not survive a partial pass.
  if (mask != kAllStreams) kept = state;
  // The coefficient rows are contiguous, so the kernel walks them as one flat array from this
  // pointer. Input and output are different buffers, so no sample is overwritten before it is
  // read.
  run<T>(level_, Up, order, stages_[stage].coefs[0].data(), state, current(), other(), n);
  if (mask != kAllStreams) {
    for (std::size_t s = 0; s < kStreamCount; ++s) {
      if ((mask >> s & 1U) != 0) continue;
      for (std::size_t j = 0; j < state.values.size(); ++j) state.values[j][s] = kept.values[j][s];
    }
  }
}

template <class T>
void HalfbandStreamCascade<T>::upsample(std::size_t count, unsigned mask) noexcept {
  if (count > kMaxStreamStages) contract_failure("stream cascade stage count out of bounds");
  const std::uint32_t order = pass_order(mask);
  for (std::size_t s = 0; s < count; ++s) {
    // Tested before each stage writes. With max_block 64 and max_factor 4 the capacity is 256
    // frames: two stages take 64 to 256, and a third would need 512 and aborts.
    if (2 * len_ > capacity_) contract_failure("stream cascade upsample exceeds its capacity");
    run_pass<true>(s, order, mask, len_);
    in_b_ = !in_b_;
    len_ *= 2;
  }
}

template <class T>
void HalfbandStreamCascade<T>::downsample(std::size_t count, unsigned mask) noexcept {
  if (count > kMaxStreamStages) contract_failure("stream cascade stage count out of bounds");
  const std::uint32_t order = pass_order(mask);
  // Runs the stages in reverse, so each down filter works at the same rate as the up filter of its
  // stage. A count of 2 runs stage 1, then stage 0. Testing before the decrement ends the unsigned
  // loop at zero.
  for (std::size_t s = count; s-- > 0;) {
    // Each output frame consumes a pair of input frames; an odd last frame is dropped, so 5 frames
    // become 2.
    const std::size_t g = len_ / 2;
    run_pass<false>(s, order, mask, g);
    in_b_ = !in_b_;
    len_ = g;
  }
}

template <class T>
void HalfbandStreamCascade<T>::copy_stream(std::size_t stream, std::span<T> out) const noexcept {
  if (stream >= kStreamCount) contract_failure("stream index out of bounds");
  // The shorter length wins; samples of `out` beyond len() keep their old values.
  const std::size_t n = std::min(out.size(), len_);
  const T* src = current() + stream;
  for (std::size_t i = 0; i < n; ++i) out[i] = src[kStreamCount * i];
}

template <class T>
void HalfbandStreamCascade<T>::store_stream(std::size_t stream, std::span<const T> in) noexcept {
  if (stream >= kStreamCount) contract_failure("stream index out of bounds");
  const std::size_t n = std::min(in.size(), len_);
  // Writes into the buffer that the next pass reads. Unlike load, this does not replace non-finite
  // values; the kernel clears the affected stream's state after the block.
  T* dst = current() + stream;
  for (std::size_t i = 0; i < n; ++i) dst[kStreamCount * i] = in[i];
}

template <class T>
double HalfbandStreamCascade<T>::get_state(std::size_t stage, std::size_t stream, std::size_t index) const noexcept {
  if (stream >= kStreamCount) contract_failure("stream index out of bounds");
  // The index covers the up filter's values first, then the down filter's. With order 8 each has
  // 10, so index 13 is value 3 of the down filter. The split follows the stream's present order.
  const std::size_t per_filter = orders_[stream] + 2;
  if (stage >= kMaxStreamStages || index >= 2 * per_filter) {
    contract_failure("stream cascade state index out of bounds");
  }
  const auto& filter = index < per_filter ? stages_[stage].up : stages_[stage].down;
  return static_cast<double>(filter.values[index % per_filter][stream]);
}

template <class T>
void HalfbandStreamCascade<T>::set_state(std::size_t stage, std::size_t stream, std::size_t index, double value) noexcept {
  if (stream >= kStreamCount) contract_failure("stream index out of bounds");
  const std::size_t per_filter = orders_[stream] + 2;
  if (stage >= kMaxStreamStages || index >= 2 * per_filter) {
    contract_failure("stream cascade state index out of bounds");
  }
  auto& filter = index < per_filter ? stages_[stage].up : stages_[stage].down;
  // Uses the same index split as get_state, so values read there can be written back under the
  // same order. A double is rounded when T is float.
  filter.values[index % per_filter][stream] = static_cast<T>(value);
}

// These match the extern template declarations in the header, which keep other files from
// instantiating the members themselves.
template class HalfbandStreamCascade<float>;
template class HalfbandStreamCascade<double>;

}  // namespace marrowick_oversampling
