// The ring behind tesk_log/rt.hpp: 4096 preallocated slots that audio-thread code writes
// into without locks, allocations or system calls, and that the file log's writer thread
// drains into the live log file, one line per record:
//
//     [20240501_113012_345 WARN tesk_clap_adapter::process] [rt] seq=17 event queue full
//
// Each slot is a sequence lock: a writer claims the slot (its sequence becomes "busy"),
// stores the payload with release stores and publishes the sequence ticket + 1; the drain
// loads the sequence, copies the payload with acquire loads and loads the sequence again,
// keeping the copy only when both loads give the expected value. A writer never waits: it
// drops its record (counted as lost) when another writer holds the slot or a newer record
// is already there. When writers outrun the drain the oldest unread records are
// overwritten and the drain reports the loss on a line of its own.
//
// The process has one ring (rt_log_ring()); tests build their own instances.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "tesk_log/log.hpp"

namespace tesk_log {

inline constexpr std::size_t kRtLogSlots = 4096;
inline constexpr std::size_t kRtMessageBytes = 256;
inline constexpr std::size_t kRtTargetBytes = 96;
inline constexpr std::string_view kRtOverrunTarget = "tesk_log::rt";

// The longest prefix of text of at most max_bytes that ends on a UTF-8 character boundary.
std::string_view cut_at_char_boundary(std::string_view text, std::size_t max_bytes) noexcept;

class RtLogRing {
 public:
  using LineSink = std::function<void(std::string_view line)>;
  using StampSource = std::function<std::string()>;

  RtLogRing();
  ~RtLogRing();
  RtLogRing(const RtLogRing&) = delete;
  RtLogRing& operator=(const RtLogRing&) = delete;

  bool accepting() const noexcept { return accepting_.load(std::memory_order_acquire); }
  // Moves the reader to the write counter, clears the overrun count, then accepts records.
  void enable() noexcept;
  void disable() noexcept;

  // Whether the record was queued: false (and the record dropped) while the ring does not
  // accept records, or when it is lost to another writer of its slot.
  bool write(Level level, std::string_view target, std::string_view message) noexcept;

  // The two halves of write(): take a ticket, then fill and publish its slot. A ticket that
  // is taken but not yet published holds the drain back at that ticket.
  std::uint64_t take_ticket() noexcept;
  bool publish(std::uint64_t ticket, Level level, std::string_view target, std::string_view message) noexcept;

  // Single reader: only one thread drains at a time. Each line is passed to sink with its
  // line break; stamp gives the time stamp of the lines.
  void drain(const LineSink& sink, const StampSource& stamp);

  std::uint64_t write_counter() const noexcept { return write_counter_.load(std::memory_order_acquire); }
  std::uint64_t reader_position() const noexcept { return reader_.load(std::memory_order_acquire); }
  std::uint64_t overrun_count() const noexcept { return overrun_.load(std::memory_order_acquire); }

 private:
  struct Slot;
  std::unique_ptr<Slot[]> slots_;
  alignas(64) std::atomic<std::uint64_t> write_counter_{0};
  alignas(64) std::atomic<std::uint64_t> reader_{0};
  alignas(64) std::atomic<std::uint64_t> overrun_{0};
  std::atomic<bool> accepting_{false};
};

// The process's ring, allocated by ensure_rt_log_ring() (the file log's installation and
// writer start call it) and never freed. Null before that; never allocates.
RtLogRing* rt_log_ring() noexcept;
RtLogRing& ensure_rt_log_ring();

void enable_rt_log();
void disable_rt_log() noexcept;
void drain_rt_log(const RtLogRing::LineSink& sink, const RtLogRing::StampSource& stamp);

}  // namespace tesk_log
