#include "kestrane_core_device/telemetry_atomics.hpp"

#include <cmath>

namespace kestrane_core_device {

float level_db(float linear) noexcept {
  if (!(linear > 1e-6F)) return kTelemetryFloorDb;
  const float db = 20.0F * std::log10(linear);
  return db > kTelemetryFloorDb ? db : kTelemetryFloorDb;
}

ClipTraceRing::ClipTraceRing(std::size_t capacity) : slots_(capacity == 0 ? 1 : capacity) {}

// A sequence lock per slot. In C++ the plain form (invalidate seq, store fields, publish seq
// with release) is not enough: nothing keeps the field stores from becoming visible before
// the invalidation, so a reader could pair a stale seq with new fields. Each field is
// therefore stored with release order, which carries the invalidation along with it, and
// read with acquire order, which keeps the closing seq load after the field loads.
void ClipTraceRing::write(const ClipTraceBucket& bucket) noexcept {
  const std::uint64_t w = write_seq_.load(std::memory_order_relaxed);
  ClipTraceSlot& slot = slots_[w % slots_.size()];
  slot.seq.store(kClipTraceSlotWriting, std::memory_order_relaxed);
  slot.bucket_index.store(bucket.bucket_index, std::memory_order_release);
  slot.db.store(bucket.original_db, std::memory_order_release);
  slot.seq.store(w, std::memory_order_release);
  write_seq_.store(w + 1, std::memory_order_release);
}

std::vector<ClipTraceBucket> ClipTraceRing::read() {
  const std::uint64_t end = write_seq_.load(std::memory_order_acquire);
  const std::uint64_t cursor = read_cursor_.load(std::memory_order_relaxed);
  const std::uint64_t available = end > cursor ? end - cursor : 0;
  const std::uint64_t start = available <= slots_.size() ? (end > cursor ? cursor : end) : end - slots_.size();
  std::vector<ClipTraceBucket> out;
  out.reserve(static_cast<std::size_t>(end - start));
  for (std::uint64_t s = start; s < end; ++s) {
    const ClipTraceSlot& slot = slots_[s % slots_.size()];
    if (slot.seq.load(std::memory_order_acquire) != s) continue;
    const std::uint64_t index = slot.bucket_index.load(std::memory_order_acquire);
    const float db = slot.db.load(std::memory_order_acquire);
    if (slot.seq.load(std::memory_order_relaxed) != s) continue;
    out.push_back(ClipTraceBucket{index, db});
  }
  read_cursor_.store(end, std::memory_order_release);
  return out;
}

void ClipTraceRing::skip_to_end() noexcept {
  read_cursor_.store(write_seq_.load(std::memory_order_acquire), std::memory_order_release);
}

std::shared_ptr<TelemetryAtomics> new_telemetry_atomics() { return std::make_shared<TelemetryAtomics>(); }

void mark_telemetry_active(TelemetryAtomics& atomics, double sample_rate) noexcept {
  atomics.sample_rate.store(sample_rate, std::memory_order_release);
  atomics.processing_state.store(1, std::memory_order_release);
  atomics.session_id.fetch_add(1, std::memory_order_acq_rel);
  for (auto& ring : atomics.rings) ring.skip_to_end();
  atomics.frame_seq.fetch_add(1, std::memory_order_acq_rel);
}

void mark_telemetry_inactive(TelemetryAtomics& atomics) noexcept {
  atomics.processing_state.store(0, std::memory_order_release);
  atomics.session_id.fetch_add(1, std::memory_order_acq_rel);
  for (auto& ring : atomics.rings) ring.skip_to_end();
  atomics.frame_seq.fetch_add(1, std::memory_order_acq_rel);
}

void atomic_max(std::atomic<float>& target, float value) noexcept {
  float current = target.load(std::memory_order_acquire);
  while (!(current >= value)) {
    if (target.compare_exchange_weak(current, value, std::memory_order_acq_rel, std::memory_order_acquire)) return;
  }
}

}  // namespace kestrane_core_device
