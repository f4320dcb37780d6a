// "clap.state": saving and loading the state of one instance through the host's streams.
#include <clap/ext/state.h>

#include <array>

#include "adapter_log.hpp"
#include "ext_common.hpp"
#include "tesk_clap_adapter/boundary.hpp"
#include "tesk_clap_adapter/plugin_extensions.hpp"

namespace tesk_clap_adapter {
namespace {

using detail::file_log;
using detail::ring_log;
using tesk_log::Level;

// Moves an instance's state as one block of bytes between the plug-in and the host's streams.
// Saving takes the block from the plug-in and feeds it to write_stream, which repeats until the
// host has accepted all of it. Loading gathers the whole stream first, then claims the lifecycle,
// hands the bytes to the plug-in and asks for a rescan of the parameter values. The two stream
// functions know nothing about state and sit outside the unnamed namespace, so other files can use
// them.
constexpr std::string_view kStateTarget = "tesk_clap_adapter::abi::state_extension";

// The extension table is looked at only once the instance is initialised; before that, the answer
// is the same as for a plug-in without state.
PluginStateExtension* state_of(PluginInstanceState& self) noexcept {
  return self.is_initialised() ? self.extensions.state.get() : nullptr;
}

bool state_save(const clap_plugin* plugin, const clap_ostream* stream) noexcept {
  return ffi_boundary(false, [&] {
    if (stream == nullptr) {
      file_log(Level::Warn, kStateTarget, "state.save: null stream");
      return false;
    }
    auto* self = instance_from(plugin);
    if (self == nullptr) {
      file_log(Level::Warn, kStateTarget, "state.save: missing plugin instance");
      return false;
    }
    auto* state = state_of(*self);
    if (state == nullptr) {
      file_log(Level::Debug, kStateTarget, "state.save: plugin has no state support");
      return false;
    }
    auto saved = state->save_state();
    if (!saved) {
      file_log(Level::Warn, kStateTarget, "state.save: plugin save_state failed: {}", saved.error());
      return false;
    }
    const bool written = write_stream(stream, saved->bytes);
    if (written) {
      file_log(Level::Debug, kStateTarget, "state.save: wrote byte_len={}", saved->bytes.size());
    } else {
      file_log(Level::Warn, kStateTarget, "state.save: writing state stream failed byte_len={}", saved->bytes.size());
    }
    // The completion is told how the write went, whether or not it succeeded. Its argument is
    // inverted: a full write passes false and a failed one true.
    if (saved->completion) {
      saved->completion->finished(!written);
    }
    return written;
  });
}

bool state_load(const clap_plugin* plugin, const clap_istream* stream) noexcept {
  return ffi_boundary(false, [&] {
    if (stream == nullptr) {
      file_log(Level::Warn, kStateTarget, "state.load: null stream");
      return false;
    }
    auto* self = instance_from(plugin);
    if (self == nullptr) {
      file_log(Level::Warn, kStateTarget, "state.load: missing plugin instance");
      return false;
    }
    // Reading the stream allocates and the lifecycle claim below may wait, neither of which
    // belongs in a realtime callback. This refusal is logged to the ring instead of the file for
    // the same reason.
    if (inside_realtime_callback(*self)) {
      ring_log(Level::Warn, kStateTarget, "state.load: rejected from realtime callback");
      return false;
    }
    // Reading comes before the lifecycle claim, so a slow host stream does not hold up other
    // lifecycle operations, and a broken stream never reaches the plug-in.
    auto bytes = read_stream_to_end(stream, kStateReadLimit);
    if (!bytes) {
      file_log(Level::Warn, kStateTarget, "state.load: failed to read state stream");
      return false;
    }
    auto* state = state_of(*self);
    if (state == nullptr) {
      file_log(Level::Debug, kStateTarget, "state.load: plugin has no state support");
      return false;
    }
    // Waits for a running operation to end, where the port configuration only tries. An empty
    // result is a re-entrant call, for which waiting could not end. The claim lasts through the
    // restore and the rescan.
    auto lifecycle = self->wait_lifecycle();
    if (!lifecycle) {
      file_log(Level::Warn, kStateTarget, "state.load: rejected lifecycle re-entry");
      return false;
    }
    // Taken now because the vector is moved into restore_state on the next line, and its size
    // could not be relied on for the log afterwards.
    const std::size_t byte_len = bytes->size();
    auto restored = state->restore_state(std::move(*bytes));
    if (!restored) {
      file_log(Level::Warn, kStateTarget, "state.load: plugin restore_state failed: {}", restored.error());
      return false;
    }
    // Restoring may have changed any parameter, so a rescan is requested, but only after success
    // and when a proxy exists.
    if (self->proxies.params) {
      self->proxies.params->rescan_values();
    }
    file_log(Level::Debug, kStateTarget, "state.load: restored byte_len={}", byte_len);
    return true;
  });
}

const clap_plugin_state kState{state_save, state_load};

}  // namespace

const void* state_extension_record() noexcept { return &kState; }

// Collects chunks until the host reports 0 bytes. A stream that ends at once gives an empty
// vector, which is a success; nullopt stands for a failure, and what was read until then is
// discarded.
std::optional<std::vector<std::uint8_t>> read_stream_to_end(const clap_istream* stream, std::size_t max_len) {
  if (stream->read == nullptr) {
    file_log(Level::Warn, kFfiTarget, "ffi.read_stream_to_end: stream has no read callback max_len={}", max_len);
    return std::nullopt;
  }
  std::array<std::uint8_t, kStreamChunk> chunk{};
  std::vector<std::uint8_t> bytes;
  for (;;) {
    const std::int64_t n = stream->read(stream, chunk.data(), chunk.size());
    // A count larger than the chunk must be refused as well as a negative one, since the insert
    // below would read past the end of the array.
    if (n < 0 || n > static_cast<std::int64_t>(chunk.size())) {
      file_log(Level::Warn, kFfiTarget, "ffi.read_stream_to_end: read failed read_count={}", n);
      return std::nullopt;
    }
    if (n == 0) {
      return bytes;
    }
    // Checked before the insert, so the vector never grows past max_len. The limit is inclusive:
    // with max_len 10 and 8 bytes held, a chunk of 2 is kept and a chunk of 3 fails the read.
    if (bytes.size() + static_cast<std::size_t>(n) > max_len) {
      file_log(Level::Warn, kFfiTarget, "ffi.read_stream_to_end: state too large max_len={}", max_len);
      return std::nullopt;
    }
    bytes.insert(bytes.end(), chunk.begin(), chunk.begin() + n);
  }
}

// The host may take less than it is offered, so the rest is offered again: for 10 bytes of which
// it takes 4 and then 6, the offset runs 0, 4, 10. An empty span succeeds without calling the
// host.
bool write_stream(const clap_ostream* stream, std::span<const std::uint8_t> bytes) noexcept {
  if (stream->write == nullptr) {
    file_log(Level::Warn, kFfiTarget, "ffi.write_stream: stream has no write callback byte_len={}", bytes.size());
    return false;
  }
  std::size_t offset = 0;
  while (offset < bytes.size()) {
    const std::uint64_t remaining = bytes.size() - offset;
    const std::int64_t written = stream->write(stream, bytes.data() + offset, remaining);
    // A result of 0 counts as a failure too, because the offset would not move and the loop would
    // never end.
    if (written < 1) {
      file_log(Level::Warn, kFfiTarget, "ffi.write_stream: write failed written={} offset={} byte_len={}", written,
               offset, bytes.size());
      return false;
    }
    // A host that claims more than it was offered has taken everything.
    offset += std::min<std::uint64_t>(static_cast<std::uint64_t>(written), remaining);
  }
  return true;
}

}  // namespace tesk_clap_adapter
