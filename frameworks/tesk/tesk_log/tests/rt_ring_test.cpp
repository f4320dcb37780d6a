#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "tesk_log/rt_ring.hpp"

namespace tesk_log {
namespace {

std::vector<std::string> drain(RtLogRing& ring) {
  std::vector<std::string> lines;
  ring.drain([&](std::string_view line) { lines.emplace_back(line); }, [] { return std::string("STAMP"); });
  return lines;
}

std::string rt_line(std::string_view level, std::string_view target, std::uint64_t seq, std::string_view message) {
  return fmt::format("[STAMP {} {}] [rt] seq={} {}\n", level, target, seq, message);
}

// The stored message and target, read back through one drained line.
std::pair<std::string, std::string> stored(std::string_view target, std::string_view message) {
  RtLogRing ring;
  ring.enable();
  ring.write(Level::Info, target, message);
  const auto lines = drain(ring);
  EXPECT_EQ(lines.size(), 1u);
  if (lines.empty()) return {};
  const std::string& line = lines[0];
  const auto target_start = std::string("[STAMP INFO ").size();
  const auto target_end = line.find("] [rt] seq=0 ");
  const auto message_start = target_end + std::string("] [rt] seq=0 ").size();
  return {line.substr(target_start, target_end - target_start),
          line.substr(message_start, line.size() - message_start - 1)};
}

TEST(RtLogRing, CutsMessageAtCharacterBoundaryAndTargetAtBytes) {
  const std::string ascii300(300, 'm');
  const std::string split = std::string(255, 'a') + "\xc3\xa9";  // é straddles byte 256
  const std::string exact = std::string(254, 'a') + "\xc3\xa9";  // é ends at byte 256
  const std::string formatter_cut = std::string(255, 'a') + "\xc3";  // a formatter stopped inside é
  const std::string target120(120, 't');
  struct Case {
    std::string_view target;
    std::string_view message;
    std::string expected_target;
    std::string expected_message;
  };
  const Case cases[] = {
      {"t", ascii300, "t", std::string(256, 'm')},
      {"t", split, "t", std::string(255, 'a')},
      {"t", exact, "t", exact},
      {"t", formatter_cut, "t", std::string(255, 'a')},
      {target120, "m", std::string(96, 't'), "m"},
      {"t\xe2\x82\xac", "m", "t\xe2\x82\xac", "m"},
  };
  for (const auto& c : cases) {
    const auto [target, message] = stored(c.target, c.message);
    EXPECT_EQ(target, c.expected_target);
    EXPECT_EQ(message, c.expected_message);
  }
  // A target cut inside a character is no longer valid text.
  EXPECT_EQ(stored(std::string(95, 't') + "\xe2\x82\xac", "m").first, "<invalid utf8>");
  EXPECT_EQ(stored("t", "bad \xff").second, "<invalid utf8>");
}

TEST(RtLogRing, OverrunBetweenDrainsReportsTheLossThenTheNewestRecords) {
  RtLogRing ring;
  ring.enable();
  for (int i = 0; i < 5000; ++i) {
    ring.write(Level::Warn, "audio", fmt::format("record {}", i));
  }
  const auto lines = drain(ring);
  ASSERT_EQ(lines.size(), 1u + 4096u);
  EXPECT_EQ(lines[0], rt_line("WARN", "tesk_log::rt", 904, "dropped=904 skipped=904"));
  EXPECT_EQ(lines[1], rt_line("WARN", "audio", 904, "record 904"));
  EXPECT_EQ(lines.back(), rt_line("WARN", "audio", 4999, "record 4999"));
  EXPECT_EQ(ring.reader_position(), 5000u);
  EXPECT_TRUE(drain(ring).empty());
}

TEST(RtLogRing, AcceptsOnlyWhileEnabledAndForgetsEarlierPeriods) {
  RtLogRing ring;
  EXPECT_FALSE(ring.write(Level::Error, "t", "before"));
  EXPECT_EQ(ring.write_counter(), 0u);
  EXPECT_TRUE(drain(ring).empty());

  ring.enable();
  EXPECT_TRUE(ring.write(Level::Error, "t", "first"));
  EXPECT_EQ(drain(ring), std::vector<std::string>{rt_line("ERROR", "t", 0, "first")});
  for (int i = 0; i < 5000; ++i) {
    ring.write(Level::Info, "t", "left over");  // never drained: the writer stops
  }
  ring.disable();
  EXPECT_FALSE(ring.write(Level::Error, "t", "while stopped"));
  EXPECT_EQ(ring.write_counter(), 5001u);

  ring.enable();  // a new writer period: nothing of the last one, no overrun line
  ring.write(Level::Debug, "t", "second");
  EXPECT_EQ(drain(ring), std::vector<std::string>{rt_line("DEBUG", "t", 5001, "second")});
}

TEST(RtLogRing, UnpublishedRecordHoldsBackTheDrain) {
  RtLogRing ring;
  ring.enable();
  ring.write(Level::Info, "t", "zero");
  const auto stalled = ring.take_ticket();
  ring.write(Level::Info, "t", "two");
  EXPECT_EQ(drain(ring), std::vector<std::string>{rt_line("INFO", "t", 0, "zero")});
  EXPECT_TRUE(drain(ring).empty());
  EXPECT_TRUE(ring.publish(stalled, Level::Trace, "t", "one"));
  EXPECT_EQ(drain(ring), (std::vector<std::string>{rt_line("TRACE", "t", 1, "one"), rt_line("INFO", "t", 2, "two")}));
}

// A writer that took its ticket a whole ring ago finds a newer record in its slot: its own is
// lost, and it is told so.
TEST(RtLogRing, ARecordWhoseSlotHoldsANewerOneIsNotQueued) {
  RtLogRing ring;
  ring.enable();
  const auto late = ring.take_ticket();
  for (std::size_t i = 0; i < kRtLogSlots; ++i) ASSERT_TRUE(ring.write(Level::Info, "t", "newer"));
  EXPECT_FALSE(ring.publish(late, Level::Warn, "t", "late"));
  for (const auto& line : drain(ring)) EXPECT_EQ(line.find("late"), std::string::npos) << line;
}

TEST(RtLogRing, LevelOutsideTheRangePrintsAsDebugAndBreaksAreEscaped) {
  RtLogRing ring;
  ring.enable();
  ring.write(static_cast<Level>(9), "t", "a\nb\rc");
  EXPECT_EQ(drain(ring), std::vector<std::string>{rt_line("DEBUG", "t", 0, "a\n    b\\rc")});
}

// Many writers against one drain: every drained record must be whole (its text is a
// function of its writer and counter), tickets must rise, and every record is either
// printed or counted as lost. ThreadSanitizer checks the slot protocol in the tsan build.
TEST(RtLogRing, ConcurrentWritersNeverYieldTornRecords) {
  constexpr int kWriters = 4;
  constexpr int kPerWriter = 20000;
  RtLogRing ring;
  ring.enable();
  std::atomic<int> running{kWriters};
  std::vector<std::string> lines;
  std::uint64_t lost = 0;
  const auto collect = [&] {
    ring.drain(
        [&](std::string_view line) {
          if (line.find("[rt] seq=") != std::string_view::npos && line.find("tesk_log::rt") != std::string_view::npos) {
            const auto at = line.find("dropped=");
            lost += std::stoull(std::string(line.substr(at + 8)));
          } else {
            lines.emplace_back(line);
          }
        },
        [] { return std::string("S"); });
  };
  std::thread reader([&] {
    while (running.load() > 0) {
      collect();
      std::this_thread::yield();
    }
    collect();
  });
  std::vector<std::thread> writers;
  for (int w = 0; w < kWriters; ++w) {
    writers.emplace_back([&, w] {
      for (int n = 0; n < kPerWriter; ++n) {
        const char fill = static_cast<char>('a' + (n + w) % 26);
        ring.write(Level::Info, fmt::format("w{}", w), fmt::format("{}:{}:{}", w, n, std::string(40 + n % 200, fill)));
      }
      running.fetch_sub(1);
    });
  }
  for (auto& writer : writers) writer.join();
  reader.join();

  std::uint64_t last_seq = 0;
  bool first = true;
  for (const auto& line : lines) {
    int w = 0;
    int n = 0;
    unsigned long long seq = 0;
    char target[8] = {};
    ASSERT_EQ(std::sscanf(line.c_str(), "[S INFO %7[^]]] [rt] seq=%llu %d:%d:", target, &seq, &w, &n), 4) << line;
    EXPECT_EQ(std::string(target), fmt::format("w{}", w)) << line;
    const char fill = static_cast<char>('a' + (n + w) % 26);
    EXPECT_TRUE(line.ends_with(fmt::format("{}:{}:{}\n", w, n, std::string(40 + n % 200, fill)))) << line;
    EXPECT_TRUE(first || seq > last_seq) << line;
    first = false;
    last_seq = seq;
  }
  // Nothing is lost without being counted (a record given up in a contended slot may be
  // counted twice).
  EXPECT_GE(lines.size() + lost, static_cast<std::size_t>(kWriters) * kPerWriter);
}

}  // namespace
}  // namespace tesk_log
