// The pace rules on their own, tick by tick, with the test's own clock.
#include "browser_pace.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <vector>

#include "marrowick_gui_bridge/browser.hpp"

namespace marrowick_gui_bridge {
namespace {

using namespace std::chrono_literals;
using PaceClock = BrowserPace::Clock;

// A run of ticks that all end alike, `interval` apart.
struct Ticks {
  int count;
  Reading reading;
  // Passed unchanged on every tick of the run, so the total read over a run is count times this.
  std::size_t frames;
  PaceClock::duration interval;
};

// The time since the first tick at which the browser was cut off, if it was.
std::optional<PaceClock::duration> cut_off_after(const std::vector<Ticks>& runs) {
  // One pace object sees all the runs in turn, so what an earlier run built up still counts when
  // the next begins.
  BrowserPace pace;
  const PaceClock::time_point start{};
  PaceClock::time_point now = start;
  for (const auto& run : runs) {
    for (int i = 0; i < run.count; ++i) {
      // The time is taken before the clock moves on, so a cut on the first tick gives zero, not
      // one interval.
      if (pace.after_reading(run.reading, run.frames, now)) return now - start;
      now += run.interval;
    }
  }
  return std::nullopt;
}

TEST(BrowserPaceTest, ABrowserIsCutOffForSendingFasterThanTheBridgeReadsNotForABurst) {
  struct Case {
    const char* name;
    std::vector<Ticks> ticks;
    // Empty means the browser must stay connected through all the ticks; the upper bound below is
    // then not looked at.
    std::optional<PaceClock::duration> cut_between_from;
    PaceClock::duration cut_between_to{};
  };
  // A cut needs both more than 4096 frames and more than a second without catching up. At 32 a
  // tick, 128 ticks make exactly 4096, which is still allowed; the next reading, at 1280 ms, goes
  // over. On 1 ms ticks the count is passed at 128 ms, but the cut waits until 1001 ms. The two
  // runs of 90 make 5760 together, yet the Drained tick between them starts the count afresh at
  // 2880.
  const Case cases[] = {
      {"a burst of 4000 requests read 32 a tick on late ticks", {{125, Reading::Budget, 32, 16ms}, {1, Reading::Drained, 0, 16ms}}, {}},
      {"requests that each take a tick's time, for 30 s", {{3000, Reading::Budget, 1, 10ms}}, {}},
      {"a flood read 32 a tick", {{1000, Reading::Budget, 32, 10ms}}, 1280ms, 1300ms},
      {"a flood on fast ticks waits for the second", {{3000, Reading::Budget, 32, 1ms}}, 1001ms, 1002ms},
      {"a flood that lets the bridge catch up before the second", {{90, Reading::Budget, 32, 10ms}, {1, Reading::Drained, 5, 10ms}, {90, Reading::Budget, 32, 10ms}}, {}},
      {"a browser whose replies wait is not flooding", {{1000, Reading::Waiting, 0, 10ms}}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto cut = cut_off_after(c.ticks);
    ASSERT_EQ(cut.has_value(), c.cut_between_from.has_value());
    if (cut) {
      EXPECT_GE(*cut, *c.cut_between_from);
      EXPECT_LE(*cut, c.cut_between_to);
    }
  }
  BrowserPace pace;
  std::optional<Cutoff> cut;
  // Ends at the first cut, whose texts are then checked.
  for (PaceClock::time_point now{}; !cut; now += 10ms) cut = pace.after_reading(Reading::Budget, 32, now);
  EXPECT_EQ(cut->close_reason, "Sending faster than the bridge reads");
  EXPECT_NE(cut->log_text.find("more than a burst of 4096"), std::string::npos) << cut->log_text;
}

TEST(BrowserPaceTest, ABrowserThatTakesNoRepliesIsCutOffAfterTheGraceOrAtTheHardCap) {
  const PaceClock::time_point start{};
  BrowserPace pace;
  EXPECT_FALSE(pace.after_writing(kMaxOutgoingBytes + 1, false, start));
  // Exactly the grace is still allowed; only a longer wait cuts the browser off.
  EXPECT_FALSE(pace.after_writing(kMaxOutgoingBytes + 1, false, start + kBacklogGrace));
  // Taken down to what may wait: the grace starts again.
  EXPECT_FALSE(pace.after_writing(kMaxOutgoingBytes, false, start + kBacklogGrace + 1ms));
  EXPECT_FALSE(pace.after_writing(kMaxOutgoingBytes + 1, false, start + kBacklogGrace + 2ms));
  // Counted from the new start at grace + 2 ms, this is again exactly the grace, and the next call
  // is 1 ms past it.
  EXPECT_FALSE(pace.after_writing(kMaxOutgoingBytes + 1, false, start + 2 * kBacklogGrace + 2ms));
  auto cut = pace.after_writing(kMaxOutgoingBytes + 1, false, start + 2 * kBacklogGrace + 3ms);
  ASSERT_TRUE(cut);
  EXPECT_EQ(cut->close_reason, "Replies left unread for more than 2 s");

  BrowserPace capped;
  // With the flag set, the first call cuts at once, with no grace and even with zero bytes
  // waiting.
  cut = capped.after_writing(0, true, start);
  ASSERT_TRUE(cut);
  EXPECT_EQ(cut->close_reason, "Messages left unread (more than 8 MiB)");
}

}  // namespace
}  // namespace marrowick_gui_bridge
