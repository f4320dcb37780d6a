/*
 * Exercises saving and loading through the CLAP state table with host streams that deliver or
 * accept bytes in awkward pieces, fail, or lack their callback. A save takes the bytes from the
 * fake state object and writes them out in as many calls as the host needs. A load reads the
 * stream to its end, waits for the lifecycle, restores the bytes and then asks the host to rescan
 * values. Results are judged by the fake's bytes and counters and by the log.
 */
#include <gtest/gtest.h>

#include <clap/ext/state.h>

#include <latch>
#include <thread>

#include "support/ext_fakes.hpp"

namespace tesk_clap_adapter::testing {
namespace {

// The i / 4096 term makes 4096-byte blocks differ: i * 131 alone repeats every 256 bytes, but with
// it byte 0 is 0 and byte 4096 is 1. Blocks that are swapped or read twice therefore change the
// result.
std::vector<std::uint8_t> pattern(std::size_t size) {
  std::vector<std::uint8_t> bytes(size);
  for (std::size_t i = 0; i < size; ++i) {
    bytes[i] = static_cast<std::uint8_t>((i * 131 + i / 4096) & 0xFF);
  }
  return bytes;
}

// A host input stream over bytes, handing out at most `piece` bytes per read (or a
// scripted count instead).
struct InStream {
  // The stream's ctx points back at this object and `data` at the caller's vector, so the object
  // must stay where it is and the vector must outlive it.
  InStream(const std::vector<std::uint8_t>& data, std::uint64_t piece) : data(&data), piece(piece) {
    stream.ctx = this;
    stream.read = [](const clap_istream* s, void* buffer, std::uint64_t size) -> std::int64_t {
      auto* self = static_cast<InStream*>(s->ctx);
      ++self->reads;
      // A scripted answer is returned without touching the buffer or the offset, which lets a test
      // claim a count that was never delivered.
      if (self->scripted) {
        return *self->scripted;
      }
      // For 10000 bytes, a piece of 4096 and a reader that asks for 4096 each time, the answers
      // are 4096, 4096, 1808 and then 0 for the end.
      const std::uint64_t n = std::min({size, self->piece, self->data->size() - self->offset});
      if (n == 0 && self->at_end) {
        self->at_end();
      }
      // An empty vector may have a null data pointer, which must not be handed to memcpy.
      if (n > 0) {
        std::memcpy(buffer, self->data->data() + self->offset, n);
        self->offset += n;
      }
      return static_cast<std::int64_t>(n);
    };
  }
  const std::vector<std::uint8_t>* data;
  std::uint64_t piece;
  std::uint64_t offset = 0;
  int reads = 0;
  // Optional, so that a scripted 0 or -1 differs from having no script.
  std::optional<std::int64_t> scripted;
  std::function<void()> at_end;  // runs when the reader reaches the end
  clap_istream stream{};
};

// A host output stream that takes at most `piece` bytes per write (or answers `scripted`).
struct OutStream {
  explicit OutStream(std::uint64_t piece) : piece(piece) {
    stream.ctx = this;
    stream.write = [](const clap_ostream* s, const void* buffer, std::uint64_t size) -> std::int64_t {
      auto* self = static_cast<OutStream*>(s->ctx);
      if (self->scripted) {
        return *self->scripted;
      }
      // With a piece of 0 the stream accepts nothing and answers 0, which the adapter treats as a
      // failed write.
      const std::uint64_t n = std::min(size, self->piece);
      const auto* bytes = static_cast<const std::uint8_t*>(buffer);
      self->bytes.insert(self->bytes.end(), bytes, bytes + n);
      return static_cast<std::int64_t>(n);
    };
  }
  std::uint64_t piece;
  std::optional<std::int64_t> scripted;
  std::vector<std::uint8_t> bytes;
  clap_ostream stream{};
};

class State : public ExtFixture {
 protected:
  void SetUp() override {
    ExtFixture::SetUp();
    ext = static_cast<const clap_plugin_state*>(extension(CLAP_EXT_STATE));
    ASSERT_NE(ext, nullptr);
  }
  // Builds a new stream for each call, so every load starts at offset 0.
  bool load(const std::vector<std::uint8_t>& bytes, std::uint64_t piece = 4096) {
    InStream in(bytes, piece);
    return ext->load(plugin, &in.stream);
  }

  const clap_plugin_state* ext = nullptr;
};

TEST_F(State, SaveWritesEveryByteWhateverTheHostTakesPerCall) {
  objects->state->bytes = pattern(10000);
  objects->state->completion = std::make_shared<RecordingCompletion>();
  // The first piece size takes everything offered, the last needs at least 1000 calls for 10000
  // bytes, so the writer has to carry on from where a partial write stopped.
  for (std::uint64_t piece : {std::uint64_t{1} << 40, std::uint64_t{4096}, std::uint64_t{10}}) {
    OutStream out(piece);
    ASSERT_TRUE(ext->save(plugin, &out.stream)) << piece;
    EXPECT_EQ(out.bytes, objects->state->bytes) << piece;
  }
  EXPECT_TRUE(capture.contains("state.save: wrote byte_len=10000"));
  // The notice receives whether the save failed: one false for each of the three successful saves
  // here, true for the failed ones in the next test.
  EXPECT_EQ(objects->state->completion->calls, (std::vector<bool>{false, false, false}));

  objects->state->bytes.clear();
  // This stream would answer 0 to any write and so fail the save; success shows that the adapter
  // does not depend on a write for an empty state.
  OutStream empty(0);
  EXPECT_TRUE(ext->save(plugin, &empty.stream)) << "an empty state writes nothing";
}

// An answer of 0 has to count as a failure just like -1, because a writer that tried again after
// no progress might never end. The completion notice is told about both.
TEST_F(State, SaveFailuresAreReportedAndToldToTheCompletionNotice) {
  objects->state->bytes = pattern(100);
  objects->state->completion = std::make_shared<RecordingCompletion>();
  struct Case {
    std::int64_t answer;
    std::string line;
  } cases[] = {
      {0, "ffi.write_stream: write failed written=0 offset=0 byte_len=100"},
      {-1, "ffi.write_stream: write failed written=-1 offset=0 byte_len=100"},
  };
  for (const auto& c : cases) {
    capture.clear();
    OutStream out(0);
    out.scripted = c.answer;
    EXPECT_FALSE(ext->save(plugin, &out.stream));
    EXPECT_TRUE(capture.contains(c.line)) << c.line;
    EXPECT_TRUE(capture.contains("state.save: writing state stream failed byte_len=100"));
  }
  EXPECT_EQ(objects->state->completion->calls, (std::vector<bool>{true, true}));

  OutStream no_write(1);
  no_write.stream.write = nullptr;
  EXPECT_FALSE(ext->save(plugin, &no_write.stream));
  EXPECT_TRUE(capture.contains("ffi.write_stream: stream has no write callback byte_len=100"));

  objects->state->fail_save = true;
  OutStream out(100);
  EXPECT_FALSE(ext->save(plugin, &out.stream));
  EXPECT_TRUE(capture.contains("state.save: plugin save_state failed: save refused"));

  EXPECT_FALSE(ext->save(plugin, nullptr));
  EXPECT_TRUE(capture.contains("state.save: null stream"));
  EXPECT_FALSE(ext->save(orphan_plugin(), &out.stream));
  EXPECT_TRUE(capture.contains("state.save: missing plugin instance"));
}

TEST_F(State, LoadReadsTheSameBytesWhateverThePieceSize) {
  const auto bytes = pattern(10000);
  for (std::uint64_t piece : {1, 7, 4096}) {
    // Cleared so that bytes left by the previous piece size cannot make this comparison pass.
    objects->state->bytes.clear();
    ASSERT_TRUE(load(bytes, piece)) << piece;
    EXPECT_EQ(objects->state->bytes, bytes) << piece;
  }
  EXPECT_EQ(HostParamsRecorder::values_rescans.load(), 3) << "one value rescan per load";
  EXPECT_TRUE(capture.contains("state.load: restored byte_len=10000"));
  ASSERT_TRUE(load({}));
  EXPECT_TRUE(objects->state->bytes.empty()) << "an empty stream is an empty state";
}

// The limit itself, 64 * 1024 * 1024 = 67108864 bytes, is still accepted, and one byte more is
// refused. The restore count of 1 comes from the first load alone.
TEST_F(State, LoadIsBoundedTo64MiB) {
  auto bytes = pattern(kStateReadLimit);
  ASSERT_TRUE(load(bytes));
  EXPECT_EQ(objects->state->bytes.size(), kStateReadLimit);
  objects->state->bytes.clear();

  bytes.push_back(1);
  capture.clear();
  EXPECT_FALSE(load(bytes));
  EXPECT_TRUE(capture.contains("ffi.read_stream_to_end: state too large max_len=67108864"));
  EXPECT_TRUE(capture.contains("state.load: failed to read state stream"));
  EXPECT_EQ(objects->state->restores, 1) << "the oversized state never reaches the core";
}

TEST_F(State, LoadRefusesBrokenStreamsAndKeepsTheState) {
  objects->state->bytes = {1, 2, 3};
  const std::vector<std::uint8_t> data(10, 9);
  // 4097 is more than the reader has asked for. Accepting such a count would mean using bytes that
  // no read had put into the buffer, so it is treated as a read error.
  struct Case {
    std::int64_t answer;
    std::string line;
  } cases[] = {
      {-1, "ffi.read_stream_to_end: read failed read_count=-1"},
      {4097, "ffi.read_stream_to_end: read failed read_count=4097"},
  };
  for (const auto& c : cases) {
    capture.clear();
    InStream in(data, 4096);
    in.scripted = c.answer;
    EXPECT_FALSE(ext->load(plugin, &in.stream));
    EXPECT_TRUE(capture.contains(c.line)) << c.line;
  }
  InStream no_read(data, 1);
  no_read.stream.read = nullptr;
  EXPECT_FALSE(ext->load(plugin, &no_read.stream));
  EXPECT_TRUE(capture.contains("ffi.read_stream_to_end: stream has no read callback max_len=67108864"));
  EXPECT_FALSE(ext->load(plugin, nullptr));
  EXPECT_TRUE(capture.contains("state.load: null stream"));
  EXPECT_FALSE(ext->load(orphan_plugin(), &no_read.stream));
  EXPECT_TRUE(capture.contains("state.load: missing plugin instance"));

  // The stream is fine this time and the plugin refuses the bytes. The old state must survive and
  // the host must not be told to rescan.
  objects->state->fail_restore = true;
  EXPECT_FALSE(load(data));
  EXPECT_TRUE(capture.contains("state.load: plugin restore_state failed: restore refused"));
  EXPECT_EQ(objects->state->bytes, (std::vector<std::uint8_t>{1, 2, 3}));
  EXPECT_EQ(HostParamsRecorder::values_rescans.load(), 0) << "no rescan after a failed load";
}

TEST_F(State, LoadFromInsideTheInstancesRealtimeCallbacksIsRefusedOnTheirThreadOnly) {
  const auto bytes = pattern(64);
  const auto* params = static_cast<const clap_plugin_params*>(extension(CLAP_EXT_PARAMS));
  // The defaults are the opposite of the expected results, so a callback that never ran fails the
  // checks as well.
  struct Outcome {
    bool same_thread = true;
    int same_thread_reads = -1;
    bool other_thread = false;
  };
  // Loads on the calling thread and then on a second one, joining it before returning. The
  // realtime callback is therefore still running during both loads, and only the thread differs.
  const auto try_both = [&](Outcome& outcome) {
    InStream in(bytes, 4096);
    outcome.same_thread = ext->load(plugin, &in.stream);
    outcome.same_thread_reads = in.reads;
    std::thread([&] { outcome.other_thread = load(bytes); }).join();
  };

  // Active, so that neither callback holds the lifecycle the other thread's load waits for.
  ASSERT_TRUE(plugin->activate(plugin, 48000, 1, 64));
  Outcome in_flush;
  objects->flushes->during = [&] { try_both(in_flush); };
  params->flush(plugin, nullptr, nullptr);
  // The hook refers to locals of this test, so it is removed once it has served.
  objects->flushes->during = nullptr;

  Outcome in_process;
  objects->on_process = [&] { try_both(in_process); };
  clap_process_t block{};
  EXPECT_EQ(plugin->process(plugin, &block), CLAP_PROCESS_CONTINUE);
  objects->on_process = nullptr;

  for (const Outcome* outcome : {&in_flush, &in_process}) {
    EXPECT_FALSE(outcome->same_thread);
    EXPECT_EQ(outcome->same_thread_reads, 0) << "refused before the stream is read";
    EXPECT_TRUE(outcome->other_thread);
  }
  EXPECT_EQ(capture.count("state.load: rejected from realtime callback"), 2u);
}

// A load started by the thread that already holds the lifecycle would wait for itself, so it is
// refused. A load from another thread waits its turn.
TEST_F(State, LoadWaitsForTheLifecycleButRefusesItsOwnHolder) {
  const auto bytes = pattern(64);
  {
    auto held = instance().try_lifecycle();
    ASSERT_TRUE(held);
    EXPECT_FALSE(load(bytes));
    EXPECT_TRUE(capture.contains("state.load: rejected lifecycle re-entry"));
  }
  EXPECT_EQ(objects->state->restores, 0);

  // Held by another thread: the load waits for it and then restores.
  std::latch taken(1), stream_read(1), release(1);
  std::thread holder([&] {
    auto held = instance().try_lifecycle();
    taken.count_down();
    release.wait();
  });
  // Without this wait the loader could get the lifecycle before the holder does, and nothing would
  // be tested.
  taken.wait();
  bool loaded = false;
  std::thread loader([&] {
    InStream in(bytes, 4096);
    // The end of the stream is reached before the lifecycle is needed, so this signal can arrive
    // while the holder still has it.
    in.at_end = [&] { stream_read.count_down(); };
    loaded = ext->load(plugin, &in.stream);
  });
  stream_read.wait();
  // Gives the loader a chance to restore too early. This makes a wrong restore likely to show but
  // cannot prove that none would follow.
  for (int i = 0; i < 100; ++i) {
    std::this_thread::yield();
  }
  EXPECT_EQ(objects->state->restores, 0) << "no restore while another thread holds the lifecycle";
  release.count_down();
  loader.join();
  holder.join();
  EXPECT_TRUE(loaded);
  EXPECT_EQ(objects->state->restores, 1);
}

// The table fetched in SetUp is used on a plugin without a state object. The stream is still read
// to its end, 4096 and then 904 bytes, before the load fails.
TEST_F(State, LoadWithoutAStateObjectConsumesTheStream) {
  destroy();
  objects->state = nullptr;
  create_and_init();
  EXPECT_EQ(extension(CLAP_EXT_STATE), nullptr) << "not offered without a state object";
  const auto bytes = pattern(5000);
  InStream in(bytes, 4096);
  EXPECT_FALSE(ext->load(plugin, &in.stream));
  EXPECT_EQ(in.offset, bytes.size());
  EXPECT_TRUE(capture.contains("state.load: plugin has no state support"));
  OutStream out(100);
  EXPECT_FALSE(ext->save(plugin, &out.stream));
  EXPECT_TRUE(capture.contains("state.save: plugin has no state support"));
}

}  // namespace
}  // namespace tesk_clap_adapter::testing
