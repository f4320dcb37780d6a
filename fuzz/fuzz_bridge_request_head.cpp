// The bridge's reader of a WebSocket handshake's request head: however the bytes are split
// into reads, the same request (and the same bytes after it) or the same refusal comes out;
// a request that was read is answered without fault. Input: one byte n (0-15), n chunk
// lengths (1-256 each, used in turn), then the bytes of the connection.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "handshake.hpp"

namespace {

using marrowick_gui_bridge::RequestHeadReader;

RequestHeadReader read_in_chunks(std::string_view stream, const std::vector<std::size_t>& lengths) {
  RequestHeadReader reader;
  std::size_t at = 0;
  std::size_t next_length = 0;
  while (at < stream.size()) {
    const std::size_t length = lengths.empty() ? stream.size() : lengths[next_length++ % lengths.size()];
    reader.feed(stream.substr(at, length));
    at += length;
  }
  return reader;
}

bool same(const RequestHeadReader& a, const RequestHeadReader& b) {
  if (a.state() != b.state()) return false;
  switch (a.state()) {
    case RequestHeadReader::State::Read: return a.request() == b.request() && a.rest() == b.rest();
    case RequestHeadReader::State::Refused: return a.refusal() == b.refusal();
    case RequestHeadReader::State::Reading: return true;
  }
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::size_t count = data[0] % 16;
  if (size < 1 + count) return 0;
  std::vector<std::size_t> lengths;
  for (std::size_t i = 0; i < count; ++i) lengths.push_back(std::size_t{data[1 + i]} + 1);
  const std::string_view stream(reinterpret_cast<const char*>(data) + 1 + count, size - 1 - count);

  const RequestHeadReader whole = read_in_chunks(stream, {});
  if (!same(whole, read_in_chunks(stream, lengths)) || !same(whole, read_in_chunks(stream, {1}))) std::abort();
  if (whole.state() == RequestHeadReader::State::Read) {
    if (whole.rest().size() > stream.size()) std::abort();
    const auto answer = marrowick_gui_bridge::answer_handshake(whole.request(), "token=x", 1234);
    if (answer.response.empty()) std::abort();
  }
  if (whole.state() == RequestHeadReader::State::Reading && stream.size() > marrowick_gui_bridge::kMaxHandshakeHeadBytes) {
    std::abort();
  }
  return 0;
}
