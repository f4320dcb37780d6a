// The events a device exchanges with the framework on the audio thread, and the
// fixed-capacity buffers that carry them.
//
// An EventBuffer owns its storage from construction (at activation) and never grows; a push
// into a full buffer fails instead of allocating:
//
//     kalvor_event::EventBuffer<kalvor_event::DeviceEvent> events;   // 4096 entries
//     events.clear();
//     if (!events.push(kalvor_event::DeviceEvent::param(0, 7, 0.5, 12))) { /* full */ }
//     for (const auto& event : events.items()) { ... }
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

namespace kalvor_event {

enum class DeviceEventKind : std::uint8_t {
  NoteOn = 0,
  NoteOff = 1,
  NoteChoke = 2,
  NoteEnd = 3,
  NoteExpression = 4,
  Midi = 5,
  RawSysEx = 6,  // output only; carries no bytes
  Param = 7,     // input only
};

// One event in either direction. The fields' meaning follows the kind:
//   notes (0..4): b1 channel, b2 key, b3 expression id (kind 4), port, word1 note id,
//                 value velocity (0..3) or expression value (4);
//   MIDI (5):     b1..b3 the three data bytes, port;
//   param (7):    word1 subkind (0 value, 1 modulation), word2 parameter id, value normalized.
// time counts samples from the start of the segment.
struct DeviceEvent {
  std::uint8_t kind = 0;
  std::uint8_t b1 = 0;
  std::uint8_t b2 = 0;
  std::uint8_t b3 = 0;
  std::uint16_t port = 0;
  std::uint32_t word1 = 0;
  std::uint32_t word2 = 0;
  double value = 0.0;
  std::uint32_t time = 0;

  static constexpr std::uint32_t kParamValue = 0;
  static constexpr std::uint32_t kParamModulation = 1;

  static constexpr DeviceEvent param(std::uint32_t subkind, std::uint32_t param_id, double value,
                                     std::uint32_t time) noexcept {
    DeviceEvent event;
    event.kind = static_cast<std::uint8_t>(DeviceEventKind::Param);
    event.word1 = subkind;
    event.word2 = param_id;
    event.value = value;
    event.time = time;
    return event;
  }

  friend bool operator==(const DeviceEvent&, const DeviceEvent&) = default;
};

// One parameter value of a flush (kind 0 = value) or one the device hands out.
struct ParamEvent {
  std::uint32_t kind = 0;
  std::uint32_t param_id = 0;
  double value = 0.0;
  std::uint32_t time = 0;

  friend bool operator==(const ParamEvent&, const ParamEvent&) = default;
};

inline constexpr std::size_t kEventBufferCapacity = 4096;

// A list of fixed capacity, reused block after block. The physical length counts entries
// ever written; the logical length counts the entries valid now. Clearing keeps the storage.
template <class T>
class EventBuffer {
 public:
  explicit EventBuffer(std::size_t capacity = kEventBufferCapacity)
      : items_(std::make_unique<T[]>(capacity)), capacity_(capacity) {}

  EventBuffer(const EventBuffer&) = delete;
  EventBuffer& operator=(const EventBuffer&) = delete;
  EventBuffer(EventBuffer&&) noexcept = default;
  EventBuffer& operator=(EventBuffer&&) noexcept = default;

  // False (and nothing stored) when the buffer is full.
  bool push(const T& item) noexcept {
    if (logical_ < physical_) {
      items_[logical_++] = item;
      return true;
    }
    if (physical_ < capacity_) {
      items_[physical_++] = item;
      logical_ = physical_;
      return true;
    }
    return false;
  }

  void clear() noexcept { logical_ = 0; }

  std::span<const T> items() const noexcept { return {items_.get(), logical_}; }
  std::span<T> items() noexcept { return {items_.get(), logical_}; }
  std::size_t len() const noexcept { return logical_; }
  bool empty() const noexcept { return logical_ == 0; }
  std::size_t physical_len() const noexcept { return physical_; }
  std::size_t capacity() const noexcept { return capacity_; }

 private:
  std::unique_ptr<T[]> items_;
  std::size_t capacity_ = 0;
  std::size_t physical_ = 0;
  std::size_t logical_ = 0;
};

}  // namespace kalvor_event
