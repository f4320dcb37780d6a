// The bridge's reader of a browser's WebSocket frames: however the bytes are split into reads,
// the same frames come out, and the same fault (close code and text) at the same byte ends
// them (input: split_reads.hpp).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kalvor_json/utf8.hpp"
#include "split_reads.hpp"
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

bool same(const Outcome& a, const Outcome& b) {
  if (a.fault != b.fault || a.fault_text != b.fault_text || a.consumed != b.consumed ||
      a.frames.size() != b.frames.size()) {
    return false;
  }
  for (std::size_t i = 0; i < a.frames.size(); ++i) {
    const Frame& x = a.frames[i];
    const Frame& y = b.frames[i];
    if (x.kind != y.kind || x.payload != y.payload || x.close_code != y.close_code) return false;
  }
  return true;
}

Outcome read_in_chunks(std::string_view stream, const std::vector<std::size_t>& lengths) {
  Outcome outcome;
  FrameReader reader(kMaxMessage, kMaxFrame);
  SplitReads::each(stream, lengths, [&](std::string_view input) {
    while (!input.empty()) {
      const std::size_t before = input.size();
      auto read = reader.next(input);
      outcome.consumed += before - input.size();
      if (!read) {
        outcome.fault = read.error().close_code;
        outcome.fault_text = read.error().text;
        return false;
      }
      if (*read) outcome.frames.push_back(std::move(**read));
    }
    return true;
  });
  return outcome;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto input = SplitReads::from(data, size);
  if (!input) return 0;
  const Outcome whole = input->read_alike(read_in_chunks, same);
  for (const Frame& frame : whole.frames) {
    if (frame.kind == Frame::Kind::TextMessage &&
        (frame.payload.size() > kMaxMessage || !kalvor_json::is_valid_utf8(frame.payload))) {
      std::abort();
    }
  }
  return 0;
}
