// Four signals through identical half-band cascades at once: the wet and dry paths of both
// channels. Same arithmetic per sample as HalfbandStage/OversamplingCascade (bit-identical
// results), but the four streams share one SIMD register per polyphase lane, states stay in
// registers across a block, and each stage costs one call per block. SSE2 is the baseline;
// AVX2 is chosen at run time when the processor has it.
//
//     HalfbandStreamCascade<double> fast(max_block, 16);   // main thread: allocates
//     fast.set_order(12);                                  // main thread
//     for (s : 0..3) fast.load(s, input[s]);               // audio thread from here on
//     fast.upsample(4);                                    // 16x
//     fast.copy_stream(0, wet_l); curve(wet_l); fast.store_stream(0, wet_l);   // the wet streams
//     fast.downsample(4);
//     fast.output(s, out[s]);
//
// Streams carry independent filter states and may each have their own order
// (set_stream_order); a pass runs the streams of a mask, which must share one order, and
// leaves the states of the others untouched. Non-finite input reads as 0 and a stream whose
// state turns non-finite is reset at the end of the block, like the one-stream stages.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace marrowick_oversampling {

inline constexpr std::size_t kStreamCount = 4;
inline constexpr std::size_t kMaxStreamCoefs = 12;
inline constexpr std::size_t kMaxStreamStages = 4;
inline constexpr std::size_t kSupportedOrderCount = 4;  // 6, 8, 10, 12

// One direction of one stage for four streams: state value j of stream s at [j][s], in the
// layout of HalfbandFilter (X lane 0, X lane 1, Y_k lane 0, Y_k lane 1, ...).
template <class T>
struct StreamFilterState {
  alignas(32) std::array<std::array<T, kStreamCount>, kMaxStreamCoefs + 2> values{};
};

inline constexpr unsigned kAllStreams = (1U << kStreamCount) - 1;

// Coefficient j of stream s at coefs[j][s].
template <class T>
struct StreamStage {
  alignas(32) std::array<std::array<T, kStreamCount>, kMaxStreamCoefs> coefs{};
  StreamFilterState<T> up;
  StreamFilterState<T> down;
};

enum class SimdLevel { Sse2, Avx2 };
// AVX2 when the processor and the system support it, else SSE2.
SimdLevel detected_simd_level() noexcept;

template <class T>
class HalfbandStreamCascade {
 public:
  HalfbandStreamCascade(std::size_t max_block, std::size_t max_factor, SimdLevel level = detected_simd_level());

  // Chooses the filter order (6, 8, 10, 12) of every stream and clears every state. Returns
  // false for another order (nothing changes). Computes no design: safe on the audio thread.
  bool set_order(std::uint32_t order) noexcept;
  std::uint32_t order() const noexcept { return orders_[0]; }
  void reset() noexcept;
  // The same for one stream: its order and its state in every stage.
  bool set_stream_order(std::size_t stream, std::uint32_t order) noexcept;
  std::uint32_t stream_order(std::size_t stream) const noexcept { return orders_[stream]; }
  void reset_stream(std::size_t stream) noexcept;

  // The streams of a pass must be loaded with the same length before upsampling; the
  // streams of `mask` (bit s for stream s) must share one order.
  void load(std::size_t stream, std::span<const T> input) noexcept;
  void upsample(std::size_t count, unsigned mask = kAllStreams) noexcept;
  void downsample(std::size_t count, unsigned mask = kAllStreams) noexcept;
  std::size_t len() const noexcept { return len_; }
  // Copies stream s of the current data out to / in from a contiguous buffer of len() samples.
  void copy_stream(std::size_t stream, std::span<T> out) const noexcept;
  void store_stream(std::size_t stream, std::span<const T> in) noexcept;
  void output(std::size_t stream, std::span<T> out) const noexcept { copy_stream(stream, out); }
  // The current data in place: len() frames of kStreamCount values, value s of a frame
  // belonging to stream s.
  std::span<T> frames() noexcept { return {current(), len_ * kStreamCount}; }

  // State of stage `stage`, in the value order of HalfbandStage::get_state, for one stream.
  double get_state(std::size_t stage, std::size_t stream, std::size_t index) const noexcept;
  void set_state(std::size_t stage, std::size_t stream, std::size_t index, double value) noexcept;

 private:
  T* current() noexcept { return in_b_ ? b_.data() : a_.data(); }
  const T* current() const noexcept { return in_b_ ? b_.data() : a_.data(); }
  T* other() noexcept { return in_b_ ? a_.data() : b_.data(); }
  std::uint32_t pass_order(unsigned mask) const noexcept;
  template <bool Up>
  void run_pass(std::size_t stage, std::uint32_t order, unsigned mask, std::size_t n) noexcept;

  std::vector<T> a_;
  std::vector<T> b_;
  std::size_t capacity_ = 0;  // frames of four samples
  std::size_t len_ = 0;
  bool in_b_ = false;
  std::array<std::uint32_t, kStreamCount> orders_{8, 8, 8, 8};
  std::array<std::array<double, kMaxStreamCoefs>, kSupportedOrderCount> designs_{};
  SimdLevel level_ = SimdLevel::Sse2;
  std::array<StreamStage<T>, kMaxStreamStages> stages_{};
};

extern template class HalfbandStreamCascade<float>;
extern template class HalfbandStreamCascade<double>;

}  // namespace marrowick_oversampling
