// The bridge's reader of a WebSocket handshake's request head: however the bytes are split
// into reads, the same request (and the same bytes after it) or the same refusal comes out;
// a request that was read is answered without fault (input: split_reads.hpp).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "handshake.hpp"
#include "split_reads.hpp"

namespace {

using marrowick_gui_bridge::RequestHeadReader;

RequestHeadReader read_in_chunks(std::string_view stream, const std::vector<std::size_t>& lengths) {
  RequestHeadReader reader;
  SplitReads::each(stream, lengths, [&](std::string_view chunk) {
    reader.feed(chunk);
    return true;
  });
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
  const auto input = SplitReads::from(data, size);
  if (!input) return 0;
  const RequestHeadReader whole = input->read_alike(read_in_chunks, same);
  if (whole.state() == RequestHeadReader::State::Read) {
    if (whole.rest().size() > input->bytes.size()) std::abort();
    const auto answer = marrowick_gui_bridge::answer_handshake(whole.request(), "token=x", 1234);
    if (answer.response.empty()) std::abort();
  }
  if (whole.state() == RequestHeadReader::State::Reading && input->bytes.size() > marrowick_gui_bridge::kMaxHandshakeHeadBytes) {
    std::abort();
  }
  return 0;
}
