// The bridge's reader of a browser's WebSocket frames: however the bytes are split into reads,
// the same frames come out, and the same fault (close code and text) at the same byte ends
// them. Input: one byte n (0-15), n chunk lengths (1-256 each, used in turn), then the stream.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kalvor_json/utf8.hpp"
#include "websocket_frames.hpp"

namespace {

using marrowick_gui_bridge::ws::Frame;
using marrowick_gui_bridge::ws::FrameReader;

constexpr std::size_t kMaxMessage = 1000;
constexpr std::size_t kMaxFrame = 2000;

struct Outcome {
  std::vector<Frame> frames;
  std::optional<std::uint16_t> fault;
  std::string fault_text;
  std::size_t consumed = 0;  // bytes taken before the fault, or all of them
};

bool same(const Frame& a, const Frame& b) {
  return a.kind == b.kind && a.payload == b.payload && a.close_code == b.close_code;
}

Outcome read_in_chunks(std::string_view stream, const std::vector<std::size_t>& lengths) {
  Outcome outcome;
  FrameReader reader(kMaxMessage, kMaxFrame);
  std::size_t next_length = 0;
  while (outcome.consumed < stream.size() && !outcome.fault) {
    const std::size_t length = lengths.empty() ? stream.size() : lengths[next_length++ % lengths.size()];
    std::string_view input = stream.substr(outcome.consumed, length);
    while (!input.empty()) {
      const std::size_t before = input.size();
      auto read = reader.next(input);
      outcome.consumed += before - input.size();
      if (!read) {
        outcome.fault = read.error().close_code;
        outcome.fault_text = read.error().text;
        break;
      }
      if (*read) outcome.frames.push_back(std::move(**read));
    }
  }
  return outcome;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::size_t count = data[0] % 16;
  if (size < 1 + count) return 0;
  std::vector<std::size_t> lengths;
  for (std::size_t i = 0; i < count; ++i) lengths.push_back(std::size_t{data[1 + i]} + 1);
  const std::string_view stream(reinterpret_cast<const char*>(data) + 1 + count, size - 1 - count);

  const Outcome whole = read_in_chunks(stream, {});
  const Outcome split = read_in_chunks(stream, lengths);
  const Outcome bytes = read_in_chunks(stream, {1});
  for (const Outcome* other : {&split, &bytes}) {
    if (other->fault != whole.fault || other->fault_text != whole.fault_text || other->consumed != whole.consumed ||
        other->frames.size() != whole.frames.size()) {
      std::abort();
    }
    for (std::size_t i = 0; i < whole.frames.size(); ++i) {
      if (!same(other->frames[i], whole.frames[i])) std::abort();
    }
  }
  for (const Frame& frame : whole.frames) {
    if (frame.kind == Frame::Kind::TextMessage &&
        (frame.payload.size() > kMaxMessage || !kalvor_json::is_valid_utf8(frame.payload))) {
      std::abort();
    }
  }
  return 0;
}
