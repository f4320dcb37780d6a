#include "tesk_log/rt_ring.hpp"

#include <algorithm>
#include <cstring>
#include <limits>
#include <mutex>

#include <fmt/format.h>

#include "tesk_log/line_format.hpp"
#include "tesk_log/rt.hpp"

namespace tesk_log {
namespace {

constexpr std::size_t kMessageWords = kRtMessageBytes / 8;
constexpr std::size_t kTargetWords = kRtTargetBytes / 8;
// The sequence of a slot that a writer is filling right now.
constexpr std::uint64_t kBusy = std::numeric_limits<std::uint64_t>::max();
constexpr std::uint8_t kNeverWrittenLevel = 4;

std::atomic<RtLogRing*> g_ring{nullptr};

}  // namespace

// The payload is stored as atomic words so that a copy racing with an overwrite is a
// well-defined read that the second sequence load discards. Payload stores are release
// and payload loads acquire: a drain that reads any byte of a newer writer also sees that
// writer's claim of the slot when it loads the sequence again.
struct RtLogRing::Slot {
  std::atomic<std::uint64_t> message[kMessageWords]{};
  std::atomic<std::uint64_t> target[kTargetWords]{};
  std::atomic<std::uint64_t> sequence{0};
  std::atomic<std::uint64_t> target_length{0};
  std::atomic<std::uint64_t> message_length{0};
  std::atomic<std::uint8_t> level{kNeverWrittenLevel};
  // Ticket + 1 of the last record given up in this slot, so that the drain steps over it
  // instead of waiting for a record that will never come.
  std::atomic<std::uint64_t> abandoned{0};
};

namespace {

template <std::size_t Words>
void store_words(std::atomic<std::uint64_t> (&words)[Words], std::string_view text) noexcept {
  for (std::size_t i = 0; i * 8 < text.size(); ++i) {
    std::uint64_t word = 0;
    std::memcpy(&word, text.data() + i * 8, std::min<std::size_t>(8, text.size() - i * 8));
    words[i].store(word, std::memory_order_release);
  }
}

template <std::size_t Words>
void load_words(const std::atomic<std::uint64_t> (&words)[Words], char* out, std::size_t length) noexcept {
  for (std::size_t i = 0; i * 8 < length; ++i) {
    const std::uint64_t word = words[i].load(std::memory_order_acquire);
    std::memcpy(out + i * 8, &word, std::min<std::size_t>(8, length - i * 8));
  }
}

}  // namespace

std::string_view cut_at_char_boundary(std::string_view text, std::size_t max_bytes) noexcept {
  if (text.size() < max_bytes) {
    return text;
  }
  std::size_t end = max_bytes;
  if (text.size() > max_bytes) {
    // Back off while the first byte left out continues a character that started earlier.
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) {
      --end;
    }
    return text.substr(0, end);
  }
  // Exactly full: a formatter may already have cut it, so drop a character left incomplete.
  std::size_t lead = end;
  while (lead > 0 && end - lead < 4 && (static_cast<unsigned char>(text[lead - 1]) & 0xC0) == 0x80) {
    --lead;
  }
  if (lead == 0) {
    return text;
  }
  const auto first = static_cast<unsigned char>(text[lead - 1]);
  const std::size_t needed = first >= 0xF0 ? 4 : first >= 0xE0 ? 3 : first >= 0xC0 ? 2 : 1;
  return end - (lead - 1) < needed ? text.substr(0, lead - 1) : text;
}

RtLogRing::RtLogRing() : slots_(new Slot[kRtLogSlots]) {}
RtLogRing::~RtLogRing() = default;

void RtLogRing::enable() noexcept {
  reader_.store(write_counter_.load(std::memory_order_acquire), std::memory_order_release);
  overrun_.store(0, std::memory_order_release);
  accepting_.store(true, std::memory_order_release);
}

void RtLogRing::disable() noexcept { accepting_.store(false, std::memory_order_release); }

std::uint64_t RtLogRing::take_ticket() noexcept { return write_counter_.fetch_add(1, std::memory_order_acq_rel); }

bool RtLogRing::write(Level level, std::string_view target, std::string_view message) noexcept {
  if (!accepting()) {
    return false;
  }
  return publish(take_ticket(), level, target, message);
}

bool RtLogRing::publish(std::uint64_t ticket, Level level, std::string_view target, std::string_view message) noexcept {
  const std::uint64_t reader = reader_.load(std::memory_order_acquire);
  const bool overwrites_unread = ticket >= reader && ticket - reader >= kRtLogSlots;
  if (overwrites_unread) {
    overrun_.fetch_add(1, std::memory_order_acq_rel);
  }
  Slot& slot = slots_[ticket % kRtLogSlots];
  std::uint64_t current = slot.sequence.load(std::memory_order_acquire);
  do {
    // Another writer is filling the slot, or a newer record already sits in it: this
    // record is lost rather than waited for.
    if (current == kBusy || current > ticket + 1) {
      if (!overwrites_unread) {
        overrun_.fetch_add(1, std::memory_order_acq_rel);
      }
      slot.abandoned.store(ticket + 1, std::memory_order_release);
      return false;
    }
  } while (!slot.sequence.compare_exchange_weak(current, kBusy, std::memory_order_acq_rel,
                                                std::memory_order_acquire));

  const std::string_view stored_target = target.substr(0, std::min(target.size(), kRtTargetBytes));
  const std::string_view stored_message = cut_at_char_boundary(message, kRtMessageBytes);
  slot.level.store(static_cast<std::uint8_t>(level), std::memory_order_release);
  store_words(slot.target, stored_target);
  slot.target_length.store(stored_target.size(), std::memory_order_release);
  store_words(slot.message, stored_message);
  slot.message_length.store(stored_message.size(), std::memory_order_release);
  slot.sequence.store(ticket + 1, std::memory_order_release);
  return true;
}

void RtLogRing::drain(const LineSink& sink, const StampSource& stamp) {
  const std::uint64_t written = write_counter_.load(std::memory_order_acquire);
  const std::uint64_t reader = reader_.load(std::memory_order_acquire);
  const std::uint64_t dropped = overrun_.exchange(0, std::memory_order_acq_rel);
  std::uint64_t next = std::max(reader, written >= kRtLogSlots ? written - kRtLogSlots : 0);

  fmt::memory_buffer line;
  const auto emit = [&](std::string_view level, std::string_view target, std::uint64_t seq, std::string_view message) {
    line.clear();
    fmt::format_to(std::back_inserter(line), "[{} {} ", stamp(), level);
    if (is_valid_utf8(target)) {
      append_escaped(line, target, false);
    } else {
      line.append(std::string_view("<invalid utf8>"));
    }
    fmt::format_to(std::back_inserter(line), "] [rt] seq={} ", seq);
    if (is_valid_utf8(message)) {
      append_escaped(line, message, true);
    } else {
      line.append(std::string_view("<invalid utf8>"));
    }
    line.push_back('\n');
    sink(std::string_view(line.data(), line.size()));
  };

  if (dropped != 0 || next > reader) {
    emit("WARN", kRtOverrunTarget, next, fmt::format("dropped={} skipped={}", dropped, next - reader));
  }
  char target[kRtTargetBytes];
  char message[kRtMessageBytes];
  while (next < written) {
    const Slot& slot = slots_[next % kRtLogSlots];
    if (slot.sequence.load(std::memory_order_acquire) != next + 1) {
      if (slot.abandoned.load(std::memory_order_acquire) == next + 1) {
        ++next;  // given up by its writer and already counted as lost
        continue;
      }
      break;  // still being written, or already overwritten: the next drain tries again
    }
    const auto level = static_cast<Level>(slot.level.load(std::memory_order_acquire));
    const std::size_t target_length =
        std::min<std::uint64_t>(slot.target_length.load(std::memory_order_acquire), kRtTargetBytes);
    const std::size_t message_length =
        std::min<std::uint64_t>(slot.message_length.load(std::memory_order_acquire), kRtMessageBytes);
    load_words(slot.target, target, target_length);
    load_words(slot.message, message, message_length);
    if (slot.sequence.load(std::memory_order_acquire) != next + 1) {
      break;  // overwritten while it was copied
    }
    emit(level_name(level), std::string_view(target, target_length), next,
         std::string_view(message, message_length));
    ++next;
  }
  reader_.store(next, std::memory_order_release);
}

RtLogRing* rt_log_ring() noexcept { return g_ring.load(std::memory_order_acquire); }

RtLogRing& ensure_rt_log_ring() {
  static std::once_flag once;
  std::call_once(once, [] { g_ring.store(new RtLogRing(), std::memory_order_release); });
  return *g_ring.load(std::memory_order_acquire);
}

void enable_rt_log() { ensure_rt_log_ring().enable(); }

void disable_rt_log() noexcept {
  if (auto* ring = rt_log_ring()) {
    ring->disable();
  }
}

void drain_rt_log(const RtLogRing::LineSink& sink, const RtLogRing::StampSource& stamp) {
  if (auto* ring = rt_log_ring()) {
    ring->drain(sink, stamp);
  }
}

bool rt_log_enabled(Level level, std::string_view target) noexcept {
  const auto* ring = rt_log_ring();
  return ring != nullptr && ring->accepting() && log_level_enabled(level, target);
}

bool write_rt_log_text(Level level, std::string_view target, std::string_view message) noexcept {
  auto* ring = rt_log_ring();
  return ring != nullptr && ring->write(level, target, message);
}

}  // namespace tesk_log
