/*
 * Checks the reading side of the telemetry: a poll turns the published atomics and rings into
 * frames, keeps them in a bounded history and answers with what is newer than the page's cursor.
 * Most fixture tests publish blocks with publish_level and then poll, which takes the peaks and
 * buckets, so the order of publishing and polling decides which frame they land in. Waiting polls
 * are driven by explicit time points instead of sleeping. The limits of the history and the rule
 * for a visible change are tested on hand-built frames, and a last test runs capture and polling
 * on two threads.
 */
#include <atomic>
#include <chrono>
#include <cmath>
#include <functional>
#include <stdexcept>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "kestrane_core_device/telemetry_accumulators.hpp"
#include "kestrane_core_device/telemetry_history.hpp"

namespace kestrane_core_device {
namespace {

using Clock = std::chrono::steady_clock;

// One published block of a constant level on both channels, with its clip trace; `state` 2
// is a bypassed block.
void publish_level(TelemetryAtomics& atomics, TelemetryAccumulators& acc, float level, std::size_t n,
                   std::uint8_t state = 1) {
  // The reset comes first and the state is set after it, just before the samples.
  reset_block_accumulators(acc, n);
  acc.processing_state = state;
  for (std::size_t c = 0; c < 2; ++c) {
    for (std::size_t i = 0; i < n; ++i) {
      acc.add_input(c, level);
      // The output runs at half the input, so a test can tell the two sides apart: a level of 1.5
      // puts the input over full scale and leaves the output at 0.75.
      acc.add_output(c, level * 0.5F);
      // Recording is skipped while the editor is hidden, though the meters still run and the
      // sample position still advances.
      if (is_telemetry_visible(atomics)) record_clip_trace(acc, c, i, level);
    }
  }
  close_clip_trace_buckets(acc);
  publish_telemetry(atomics, acc);
}

// Builds a frame without any capture: both the session and the sequence number are free, and each
// channel gets the same run of consecutive bucket indices starting at `first`, all at -6 dB.
TelemetryFrame frame_with(std::uint64_t seq, std::uint64_t session, std::size_t buckets, std::uint64_t first = 0) {
  TelemetryFrame frame;
  frame.seq = seq;
  frame.processing.session_id = session;
  for (auto& list : frame.clip_trace.channels) {
    for (std::size_t i = 0; i < buckets; ++i) list.push_back({first + i, -6.0F});
  }
  return frame;
}

class TelemetryHistoryTest : public ::testing::Test {
 protected:
  // At a rate of 480 a bucket is 4 samples long, so a block of 8 samples closes exactly two
  // buckets. The bucket indices expected below rest on this.
  TelemetryHistoryTest() : atomics(new_telemetry_atomics()), acc(new_telemetry_accumulators(512, 480)) {
    mark_telemetry_active(*atomics, 480);
  }
  // Uses EXPECT since gtest's ASSERT macros cannot be used in a function that returns a value. On
  // failure the caller gets a default result instead of reading an empty one.
  TelemetryPollResult poll(std::optional<std::uint64_t> after) {
    auto result = poll_telemetry_frame(*atomics, after);
    EXPECT_TRUE(result.has_value());
    return result.value_or(TelemetryPollResult{});
  }
  std::shared_ptr<TelemetryAtomics> atomics;
  TelemetryAccumulators acc;
};

// Visibility is off until a test switches it on, so this poll must leave the peak in place for a
// later reader.
TEST_F(TelemetryHistoryTest, HiddenEditorGetsNothingAndTouchesNothing) {
  publish_level(*atomics, acc, 0.5F, 8);
  const auto seq = atomics->frame_seq.load();
  const auto result = poll(std::nullopt);
  EXPECT_FALSE(result.visible);
  EXPECT_FALSE(result.telemetry.has_value());
  EXPECT_EQ(atomics->frame_seq.load(), seq);
  EXPECT_FLOAT_EQ(atomics->input_total.peak_db.load(), level_db(0.5F));  // not taken
}

TEST_F(TelemetryHistoryTest, CursorPollsMergePeaksOversAndBucketsSinceTheCursor) {
  ASSERT_TRUE(set_telemetry_visible(*atomics, true));
  publish_level(*atomics, acc, 0.25F, 8);
  const auto first = poll(std::nullopt);
  ASSERT_TRUE(first.telemetry);
  EXPECT_EQ(first.telemetry->processing.state, "active");
  EXPECT_EQ(first.telemetry->clip_trace.channels[0].size(), 2U);
  const auto cursor = first.telemetry->seq;
  // A cursor equal to the newest sequence number yields a visible result without telemetry, not a
  // repeat of the old frame.
  EXPECT_FALSE(poll(cursor).telemetry.has_value()) << "nothing new since the cursor";

  // Frames A (loud, over) and B (quiet) both newer than the cursor: a missed reply.
  publish_level(*atomics, acc, 1.5F, 4);
  // This poll moves A's peak and bucket out of the atomics and ring into the history. The later
  // poll with the old cursor can then get them from the history alone, as after a reply that got
  // lost.
  ASSERT_TRUE(poll(std::nullopt).telemetry);  // takes A
  publish_level(*atomics, acc, 0.1F, 4);
  const auto merged = poll(cursor);
  ASSERT_TRUE(merged.telemetry);
  const auto& m = *merged.telemetry;
  // The merged frame carries the newest sequence number, so using it as the next cursor skips
  // nothing and repeats nothing.
  EXPECT_EQ(m.seq, atomics->frame_seq.load());
  EXPECT_FLOAT_EQ(m.input.peak_db, level_db(1.5F));
  EXPECT_FLOAT_EQ(m.input.channels[1].peak_db, level_db(1.5F));
  EXPECT_TRUE(m.input.over_dbfs);
  EXPECT_FALSE(m.output.over_dbfs);
  // Peaks, overs and buckets are combined over the merged frames, whereas the RMS is a running
  // value and comes from the newest one.
  EXPECT_FLOAT_EQ(m.input.rms_db, atomics->input_total.rms_db.load());  // B's smoothed level
  ASSERT_EQ(m.clip_trace.channels[0].size(), 2U);
  // Buckets 0 and 1 went out with the first frame, so the merge starts at 2: one bucket from A and
  // one from B, 4 samples each.
  EXPECT_EQ(m.clip_trace.channels[0][0].bucket_index, 2U);
  EXPECT_FLOAT_EQ(m.clip_trace.channels[0][0].original_db, level_db(1.5F));
  EXPECT_EQ(m.clip_trace.channels[0][1].bucket_index, 3U);

  // A cursor above the newest seq (a restarted counter) returns the whole history merged.
  const auto all = poll(m.seq + 100);
  ASSERT_TRUE(all.telemetry);
  // Two buckets from the first block and one each from A and B.
  EXPECT_EQ(all.telemetry->clip_trace.channels[1].size(), 4U);
}

TEST_F(TelemetryHistoryTest, ResetMaximaGivesAFreshFrame) {
  ASSERT_TRUE(set_telemetry_visible(*atomics, true));
  publish_level(*atomics, acc, 0.9F, 8);
  const auto before = poll(std::nullopt);
  ASSERT_TRUE(before.telemetry);
  EXPECT_FLOAT_EQ(before.telemetry->input.max_peak_db, level_db(0.9F));
  ASSERT_TRUE(reset_telemetry_maxima(*atomics));
  // No block is published after the reset, yet the old cursor gets a frame. Without a new sequence
  // number the page would go on showing the old maxima until the next block.
  const auto after = poll(before.telemetry->seq);
  ASSERT_TRUE(after.telemetry);
  EXPECT_EQ(after.telemetry->input.max_peak_db, kTelemetryFloorDb);
  EXPECT_EQ(after.telemetry->output.channels[1].max_rms_db, kTelemetryFloorDb);
  // The earlier poll already took the peak and the buckets, and nothing has been published since,
  // so both are empty here while the RMS still holds its value.
  EXPECT_EQ(after.telemetry->input.peak_db, kTelemetryFloorDb);
  EXPECT_TRUE(after.telemetry->clip_trace.channels[0].empty());
  EXPECT_NE(after.telemetry->input.rms_db, kTelemetryFloorDb) << "the smoothing state is kept";
}

TEST_F(TelemetryHistoryTest, HidingStartsANewSessionAndDropsHiddenBuckets) {
  ASSERT_TRUE(set_telemetry_visible(*atomics, true));
  publish_level(*atomics, acc, 0.5F, 8);
  const auto shown = poll(std::nullopt);
  ASSERT_TRUE(shown.telemetry);
  const auto session = shown.telemetry->processing.session_id;
  ASSERT_TRUE(set_telemetry_visible(*atomics, false));
  publish_level(*atomics, acc, 0.5F, 8);  // no trace recorded while hidden
  // Written past the capture code on purpose: becoming visible again has to skip what is in the
  // ring, not merely rely on nothing having been recorded.
  atomics->rings[0].write({99, 0.0F});     // even a bucket written while hidden is skipped
  ASSERT_TRUE(set_telemetry_visible(*atomics, true));
  const auto again = poll(std::nullopt);
  ASSERT_TRUE(again.telemetry);
  // The session number tells readers that bucket indices before and after the gap do not form one
  // trace.
  EXPECT_GT(again.telemetry->processing.session_id, session);
  EXPECT_TRUE(again.telemetry->clip_trace.channels[0].empty());
  ASSERT_TRUE(set_telemetry_visible(*atomics, true));  // unchanged: no new session
  EXPECT_EQ(atomics->session_id.load(), again.telemetry->processing.session_id);
}

TEST_F(TelemetryHistoryTest, ProcessingStateFollowsActivationAndBypass) {
  ASSERT_TRUE(set_telemetry_visible(*atomics, true));
  // Processing state 2 reaches the page as "bypassed"; the blocks with state 1 above are reported
  // as "active".
  acc.processing_state = 2;
  close_clip_trace_buckets(acc);
  publish_telemetry(*atomics, acc);
  EXPECT_EQ(poll(std::nullopt).telemetry->processing.state, "bypassed");
  mark_telemetry_inactive(*atomics);
  // No block follows the deactivation, so the state change alone has to show up in a poll. The
  // curve parameters are still delivered with it.
  const auto inactive = poll(std::nullopt);
  EXPECT_EQ(inactive.telemetry->processing.state, "inactive");
  EXPECT_EQ(inactive.telemetry->curve_params.threshold_db, -3.0F);
}

TEST_F(TelemetryHistoryTest, PoisonedLockFailsEveryCommand) {
  try {
    // The exception unwinds the scope while the guard is held, and a guard destroyed that way
    // marks the lock as poisoned. The catch below swallows the exception, so the test carries on
    // with the lock in that state.
    auto guard = atomics->history.lock();
    throw std::runtime_error("holder failed");
  } catch (const std::runtime_error&) {
  }
  const auto poll_result = poll_telemetry_frame(*atomics, std::nullopt);
  ASSERT_FALSE(poll_result.has_value());
  EXPECT_EQ(poll_result.error().display(), "telemetry history mutex poisoned");
  // The commands report the poisoned lock as an error value; they neither throw nor work on the
  // history.
  EXPECT_FALSE(set_telemetry_visible(*atomics, true).has_value());
  EXPECT_FALSE(reset_telemetry_maxima(*atomics).has_value());
}

// A page at rest asks its poll to wait: quiet blocks keep it waiting, what the page would show
// differently ends it, and so do the telemetry stopping and starting again.
class TelemetryWaitTest : public TelemetryHistoryTest {
 protected:
  static constexpr float kQuietDb = -72.0F;
  // The output side is half of this, about -86 dB, so both sides stay below the -72 dB limit.
  static constexpr float kQuiet = 0.0001F;  // -80 dB
  TelemetryWaitTest() { EXPECT_TRUE(set_telemetry_visible(*atomics, true)); }
  // The page's poll at `at` ms: its frame's seq.
  std::uint64_t page_poll(int at) {
    // The time is passed in, so a test can play through many seconds without sleeping.
    const auto result = poll_telemetry_frame(*atomics, cursor, t0 + std::chrono::milliseconds(at));
    EXPECT_TRUE(result && result->telemetry);
    // Keeps the cursor of the last frame the page has received. Waits begun afterwards measure
    // changes against that frame.
    if (result && result->telemetry) cursor = result->telemetry->seq;
    return cursor.value_or(0);
  }
  TelemetryWait wait(int at) {
    // Without a cursor the wait begins from 0. The waiting starts at `at`, which also starts the
    // clock for the time limits.
    auto begun = TelemetryWait::begin(*atomics, cursor.value_or(0), kQuietDb, t0 + std::chrono::milliseconds(at));
    EXPECT_TRUE(begun.has_value());
    return std::move(*begun);
  }
  // One step of a waiting poll. An empty optional means it goes on waiting, a value is the answer
  // that ends it; a failed lock is a separate error and fails the test here.
  std::optional<TelemetryPollResult> check(TelemetryWait& w, int at) {
    auto answer = w.check(*atomics, t0 + std::chrono::milliseconds(at));
    EXPECT_TRUE(answer.has_value());
    return answer.value_or(std::nullopt);
  }
  std::optional<std::uint64_t> cursor;
  const Clock::time_point t0 = Clock::now();
};

TEST_F(TelemetryWaitTest, QuietBlocksWaitAndALoudOneAnswersWithEverythingSinceThePagesFrame) {
  publish_level(*atomics, acc, kQuiet, 8);
  page_poll(0);
  auto w = wait(10);
  // A block every 33 ms keeps the telemetry alive, and the loop ends before the 10 s limit, so
  // neither limit can end the wait.
  for (int at = 10; at < 9000; at += 33) {
    publish_level(*atomics, acc, kQuiet, 8);
    ASSERT_FALSE(check(w, at)) << "at " << at << " ms";
  }
  publish_level(*atomics, acc, 0.5F, 8);
  const auto answer = check(w, 9010);
  ASSERT_TRUE(answer && answer->visible && answer->telemetry);
  EXPECT_FLOAT_EQ(answer->telemetry->output.peak_db, level_db(0.25F));
  // The loud block closes two buckets of its own. More than two proves that the quiet blocks'
  // buckets were kept for the answer, although they did not end the wait.
  EXPECT_GT(answer->telemetry->clip_trace.channels[0].size(), 2U);
}

TEST_F(TelemetryWaitTest, WhatThePageShowsDifferentlyAnswers) {
  struct Case {
    const char* name;
    std::function<void()> change;
    bool answers;
  };
  const std::vector<Case> cases{
      {"a quiet block", [this] { publish_level(*atomics, acc, kQuiet, 8); }, false},
      {"a maximum that moved", [this] {
         // -75 dB lies below the quiet limit of -72 dB, so this also shows that a moved maximum
         // counts even when it is quiet.
         atomics->output_channels[1].max_peak_db.store(-75.0F);
         publish_level(*atomics, acc, kQuiet, 8);
       }, true},
      {"bypass", [this] { publish_level(*atomics, acc, kQuiet, 8, 2); }, true},
      {"deactivation", [this] { mark_telemetry_inactive(*atomics); }, true},
      {"hiding", [this] { EXPECT_TRUE(set_telemetry_visible(*atomics, false)); }, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Gives the page a fresh quiet, active frame before the wait begins, so that the change under
    // test is the one difference.
    publish_level(*atomics, acc, kQuiet, 8);
    page_poll(0);
    auto w = wait(0);
    c.change();
    EXPECT_EQ(check(w, 33).has_value(), c.answers);
    // Undoes hiding and deactivation for the next case. Dropping the cursor as well lets the next
    // page poll take a frame without regard to the one before.
    EXPECT_TRUE(set_telemetry_visible(*atomics, true));
    mark_telemetry_active(*atomics, 480);
    cursor.reset();
  }
}

TEST(TelemetrySteadyTolerance, LevelsAndBucketsWithinItOfWhatThePageShowsChangeNothing) {
  // The page shows a loud, steady signal (levels at -6 dB, its newest bucket at -3 dB); with a
  // tolerance of 0.05 dB, what would it show differently?
  TelemetryFrame shown;
  shown.processing.state = "active";
  for (auto* level : {&shown.input, &shown.output}) {
    level->peak_db = level->rms_db = -6.0F;
    for (auto& channel : level->channels) channel.peak_db = channel.rms_db = -6.0F;
  }
  shown.curve_marker.input_peak_db = -6.0F;
  // The tolerance for levels, and for each channel the newest bucket the page has, against which
  // new buckets are measured.
  const SteadyTolerance steady{0.05F, {-3.0F, -3.0F}};
  struct Case {
    const char* name;
    std::function<void(TelemetryFrame&)> change;
    bool with_tolerance;
    bool shows;
  };
  const auto bucket = [](float db) { return [db](TelemetryFrame& f) { f.clip_trace.channels[1].push_back({7, db}); }; };
  // Levels may differ by up to 0.05 dB, but buckets are held tighter: 0.004 dB passes and 0.01 dB
  // does not. Maxima get no tolerance. What is now below the quiet limit does not show, even if it
  // was loud before. Without a tolerance a loud level shows even when nothing moved.
  const std::vector<Case> cases{
      {"the same frame", [](TelemetryFrame&) {}, true, false},
      {"the same frame, no tolerance: loud levels show", [](TelemetryFrame&) {}, false, true},
      {"an RMS level 0.04 dB off", [](TelemetryFrame& f) { f.output.channels[0].rms_db += 0.04F; }, true, false},
      {"an RMS level 0.06 dB off", [](TelemetryFrame& f) { f.output.channels[0].rms_db += 0.06F; }, true, true},
      {"the marker 0.2 dB down", [](TelemetryFrame& f) { f.curve_marker.input_peak_db -= 0.2F; }, true, true},
      {"a bucket 0.004 dB off the page's newest", bucket(-3.004F), true, false},
      {"a bucket 0.01 dB off the page's newest", bucket(-3.01F), true, true},
      {"a quiet bucket", bucket(-90.0F), true, false},
      {"a maximum that moved", [](TelemetryFrame& f) { f.output.max_peak_db = -1.0F; }, true, true},
      {"a level that went quiet", [](TelemetryFrame& f) { f.input.peak_db = -100.0F; }, true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TelemetryFrame next = shown;
    c.change(next);
    EXPECT_EQ(telemetry_shows_change(shown, next, -72.0F, c.with_tolerance ? std::optional(steady) : std::nullopt), c.shows);
  }
  // A bucket with nothing of the page's to measure it against shows.
  TelemetryFrame next = shown;
  // The bucket equals the other channel's reference of -3 dB, but channel 0 has none, so the
  // channels must not borrow from each other.
  next.clip_trace.channels[0].push_back({7, -3.0F});
  EXPECT_TRUE(telemetry_shows_change(shown, next, -72.0F, SteadyTolerance{0.05F, {std::nullopt, -3.0F}}));
}

TEST_F(TelemetryWaitTest, AtASteadyToleranceALoudSteadySignalWaitsAndAChangeAnswers) {
  // 200 blocks of 8 samples are over 3 s at this rate. Waiting earlier would let the still rising
  // RMS leave the tolerance and end the wait by itself.
  for (int block = 0; block < 200; ++block) publish_level(*atomics, acc, 0.5F, 8);  // the RMS settles
  page_poll(0);
  auto begun = TelemetryWait::begin(*atomics, *cursor, kQuietDb, t0, 0.05F);
  ASSERT_TRUE(begun);
  for (int at = 33; at < 3000; at += 33) {
    publish_level(*atomics, acc, 0.5F, 8);
    ASSERT_FALSE(check(*begun, at)) << "at " << at << " ms";
  }
  // 0.4 against 0.5 is a drop of about 1.9 dB, far beyond the tolerance.
  publish_level(*atomics, acc, 0.4F, 8);
  const auto answer = check(*begun, 3033);
  ASSERT_TRUE(answer && answer->telemetry);
  // The loop publishes 90 blocks and the change adds one, so 91 blocks of two buckets make 182
  // since the page's frame.
  EXPECT_GT(answer->telemetry->clip_trace.channels[0].size(), 100U) << "every bucket since the page's frame";
}

// The page's frame is bypassed already, so the state does not change, and the jump from -80 dB to
// nearly full scale must not end the wait.
TEST_F(TelemetryWaitTest, LoudLevelsOfABypassedPlugInShowNothing) {
  publish_level(*atomics, acc, kQuiet, 8, 2);
  page_poll(0);
  auto w = wait(0);
  publish_level(*atomics, acc, 0.9F, 8, 2);
  EXPECT_FALSE(check(w, 33));
}

TEST_F(TelemetryWaitTest, StoppedTelemetryAnswersEmptyAndStartingAgainAnswersWithTheFrames) {
  publish_level(*atomics, acc, kQuiet, 8);
  page_poll(0);
  auto w = wait(10);
  publish_level(*atomics, acc, kQuiet, 8);
  EXPECT_FALSE(check(w, 40));
  // The check at 40 ms saw the block and restarted the clock, so this one is 460 ms in and still
  // under the 500 ms limit.
  EXPECT_FALSE(check(w, 500));
  const auto stopped = check(w, 541);  // 500 ms after the last block was seen
  ASSERT_TRUE(stopped);
  // Visible without telemetry tells a stopped signal apart from a hidden editor, which reports not
  // visible.
  EXPECT_TRUE(stopped->visible);
  EXPECT_FALSE(stopped->telemetry.has_value());

  // The page's frame is stale now; its next waiting poll waits for the telemetry to start.
  auto again = wait(600);
  EXPECT_FALSE(check(again, 633));
  // With telemetry already stopped, the 500 ms rule does not apply again. Otherwise the page would
  // get the same empty answer over and over.
  EXPECT_FALSE(check(again, 5000));
  publish_level(*atomics, acc, kQuiet, 8);
  // The block is quiet, so it is the restart that ends the wait and not its level.
  const auto started = check(again, 5033);
  ASSERT_TRUE(started && started->telemetry);
}

TEST_F(TelemetryWaitTest, NoPollWaitsLongerThanTheLimit) {
  publish_level(*atomics, acc, kQuiet, 8);
  page_poll(0);
  auto w = wait(0);
  // Steps of 400 ms stay under the 500 ms after which telemetry counts as stopped, so the overall
  // limit is the one rule left to end this wait.
  for (int at = 0; at < 10000; at += 400) {
    publish_level(*atomics, acc, kQuiet, 8);
    ASSERT_FALSE(check(w, at));
  }
  publish_level(*atomics, acc, kQuiet, 8);
  // Exactly 10 s after the start the wait ends, although the signal is as quiet as before.
  const auto answer = check(w, 10000);
  ASSERT_TRUE(answer && answer->telemetry);
}

TEST(TelemetryHistoryLimits, AgeAndCountPruneButTheNewestStays) {
  TelemetryHistory history;
  const auto t0 = Clock::time_point{} + std::chrono::hours(1);
  push_telemetry_frame(history, frame_with(1, 1, 0), t0);
  push_telemetry_frame(history, frame_with(2, 1, 0), t0 + std::chrono::seconds(6));
  EXPECT_EQ(history.entries.size(), 2U) << "exactly 6 s old stays";
  // One nanosecond more puts the first frame over 6 s, while the second is only that nanosecond
  // old.
  prune_telemetry_history(history, t0 + std::chrono::seconds(6) + std::chrono::nanoseconds(1));
  EXPECT_EQ(history.entries.size(), 1U);
  prune_telemetry_history(history, t0 + std::chrono::hours(1));
  EXPECT_EQ(history.entries.size(), 1U) << "the newest entry always stays";

  // The frames share one time stamp and the entry left from before is just 1 s older, so age
  // removes nothing and the count limit is tested alone.
  for (std::uint64_t s = 3; s < 3 + 800; ++s) push_telemetry_frame(history, frame_with(s, 1, 0), t0 + std::chrono::seconds(7));
  EXPECT_EQ(history.entries.size(), kTelemetryHistoryMaxEntries);
  // The last sequence number is 802, so the oldest one kept is 803 minus the number of entries.
  EXPECT_EQ(history.entries.front().frame.seq, 3U + 800U - kTelemetryHistoryMaxEntries);

  push_telemetry_frame(history, frame_with(5000, 2, 0), t0 + std::chrono::seconds(7));
  EXPECT_EQ(history.entries.size(), 1U) << "a new session clears the history";
}

TEST(TelemetryHistoryLimits, OldestBucketsGoFirstBeyond728PerChannel) {
  TelemetryHistory history;
  const auto t0 = Clock::time_point{} + std::chrono::hours(1);
  push_telemetry_frame(history, frame_with(1, 1, 500, 0), t0);
  push_telemetry_frame(history, frame_with(2, 1, 300, 500), t0);
  // 500 and 300 buckets are 72 too many. They are cut from inside the oldest frame, which keeps
  // its place with 428 buckets starting at index 72.
  ASSERT_EQ(history.entries.size(), 2U);
  EXPECT_EQ(history.trace_points[0], 728U);
  const auto& oldest = history.entries.front().frame.clip_trace.channels[0];
  ASSERT_EQ(oldest.size(), 428U);
  EXPECT_EQ(oldest.front().bucket_index, 72U);
  const auto reply = telemetry_reply(history, std::nullopt);
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->clip_trace.channels[1].size(), 728U);
  // The second frame runs from 500 to 799 and loses nothing, so the reply holds indices 72..799,
  // which is 728 buckets.
  EXPECT_EQ(reply->clip_trace.channels[1].back().bucket_index, 799U);
  EXPECT_FALSE(telemetry_reply(TelemetryHistory{}, std::nullopt).has_value());
}

// The audio thread publishes (with clip trace) while the GUI thread polls, toggles visibility
// and resets maxima. Buckets must arrive in order within a session and every value be finite.
TEST(TelemetryStress, CaptureAndPollOnTwoThreads) {
  auto atomics = new_telemetry_atomics();
  mark_telemetry_active(*atomics, 4800);
  std::atomic<bool> stop{false};
  std::thread audio([&] {
    auto acc = new_telemetry_accumulators(64, 4800);
    std::uint64_t session = 0;
    float level = 0.0F;
    while (!stop.load(std::memory_order_relaxed)) {
      // Read once per block, so that a change of visibility in the middle of a block cannot leave
      // half of it traced.
      const bool capture = is_telemetry_visible(*atomics);
      reset_block_accumulators(acc, 64);
      // Samples from a hidden stretch or an earlier session must not be finished into a bucket of
      // the new session.
      if (!capture || telemetry_session_id(*atomics) != session) clear_open_clip_trace_buckets(acc);
      session = telemetry_session_id(*atomics);
      for (std::size_t c = 0; c < 2; ++c) {
        for (std::size_t i = 0; i < 64; ++i) {
          // A ramp from 0 to just above 1.2 keeps the levels changing and crosses full scale now
          // and then.
          level = level > 1.2F ? 0.0F : level + 0.001F;
          acc.add_input(c, level);
          acc.add_output(c, -level);
          if (capture) record_clip_trace(acc, c, i, level);
        }
      }
      close_clip_trace_buckets(acc);
      publish_telemetry(*atomics, acc);
    }
  });
  std::optional<std::uint64_t> cursor;
  std::uint64_t last_bucket = 0;
  std::uint64_t last_session = 0;
  std::size_t frames = 0;
  for (int i = 0; i < 3000; ++i) {
    if (i % 500 == 0) {
      // Visible for polls 0..499, hidden for 500..999 and so on, which starts new sessions while
      // the audio thread is recording.
      ASSERT_TRUE(set_telemetry_visible(*atomics, (i / 500) % 2 == 0));
    }
    if (i % 700 == 0) {
      ASSERT_TRUE(reset_telemetry_maxima(*atomics));
    }
    auto result = poll_telemetry_frame(*atomics, cursor);
    ASSERT_TRUE(result);
    // Nothing comes back while the editor is hidden or when no block has been published since the
    // last poll; the cursor then stays as it is.
    if (!result->telemetry) continue;
    const auto& f = *result->telemetry;
    ++frames;
    cursor = f.seq;
    // Order is promised within one session, so the check starts over when the session changes.
    if (f.processing.session_id != last_session) last_bucket = 0;
    last_session = f.processing.session_id;
    for (const auto& b : f.clip_trace.channels[0]) {
      ASSERT_TRUE(std::isfinite(b.original_db));
      ASSERT_GE(b.bucket_index, last_bucket);
      // Storing the index plus one makes the "at least" above reject a repeated bucket too, while
      // index 0 still passes at the start.
      last_bucket = b.bucket_index + 1;
    }
    ASSERT_TRUE(std::isfinite(f.input.rms_db));
    ASSERT_TRUE(std::isfinite(f.output.channels[1].max_peak_db));
  }
  stop.store(true);
  // The flag has to be set first, otherwise the audio loop would not end and the join would block.
  audio.join();
  // Without this the loop could skip each poll and pass without having checked a single frame.
  EXPECT_GT(frames, 0U);
}

}  // namespace
}  // namespace kestrane_core_device
