/*
 * Pins down the error records: code names and numbers, the displayed text, who owns the message,
 * and the backtrace switch. Most checks compare display() with fmt formatting or with a literal,
 * so a change of format in either route shows up. The switch is shared by the whole process, which
 * is why the last test puts it back.
 */
#include "kalvor_error/error.hpp"

#include <gtest/gtest.h>

#include <string>

namespace kalvor_error {
namespace {

TEST(ErrorCode, EveryCodeHasItsCanonicalNameAndNumber) {
  struct Case {
    ErrorCode code;
    std::uint8_t value;
    std::string_view name;
  };
  const Case cases[] = {
      {ErrorCode::Cancelled, 0, "CANCELLED"},
      {ErrorCode::Unknown, 1, "UNKNOWN"},
      {ErrorCode::InvalidArgument, 2, "INVALID_ARGUMENT"},
      {ErrorCode::DeadlineExceeded, 3, "DEADLINE_EXCEEDED"},
      {ErrorCode::NotFound, 4, "NOT_FOUND"},
      {ErrorCode::AlreadyExists, 5, "ALREADY_EXISTS"},
      {ErrorCode::PermissionDenied, 6, "PERMISSION_DENIED"},
      {ErrorCode::ResourceExhausted, 7, "RESOURCE_EXHAUSTED"},
      {ErrorCode::FailedPrecondition, 8, "FAILED_PRECONDITION"},
      {ErrorCode::Aborted, 9, "ABORTED"},
      {ErrorCode::OutOfRange, 10, "OUT_OF_RANGE"},
      {ErrorCode::Unimplemented, 11, "UNIMPLEMENTED"},
      {ErrorCode::Internal, 12, "INTERNAL"},
      {ErrorCode::Unavailable, 13, "UNAVAILABLE"},
      {ErrorCode::DataLoss, 14, "DATA_LOSS"},
      {ErrorCode::Unauthenticated, 15, "UNAUTHENTICATED"},
  };
  // Catches a code added to the enumeration's count but not to this table.
  ASSERT_EQ(std::size(cases), error_code_count);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(static_cast<std::uint8_t>(c.code), c.value);
    EXPECT_EQ(name(c.code), c.name);
    EXPECT_EQ(fmt::format("{}", c.code), c.name);
    EXPECT_EQ(error_code_from_value(c.value), c.code);
    EXPECT_EQ(KalvorError(c.code, "boom").display(), fmt::format("[{}] boom", c.name));
    // The extra parentheses protect the comma inside the braces from the macro.
    EXPECT_EQ((RealtimeError{"boom", c.code}.display()), fmt::format("[{}] boom", c.name));
  }
  // 16 is the first number past the last code, and 255 the largest the type can hold.
  EXPECT_EQ(error_code_from_value(16), std::nullopt);
  EXPECT_EQ(error_code_from_value(255), std::nullopt);
  EXPECT_EQ(name(static_cast<ErrorCode>(200)), "UNKNOWN");
}

TEST(KalvorError, DisplaysBracketedCodeThenMessage) {
  struct Case {
    ErrorCode code;
    std::string message;
    std::string display;
  };
  // An empty message keeps the space after the bracket. Braces in a message must come out
  // unchanged, which holds because the message is passed as an argument and never as the format
  // string.
  const Case cases[] = {
      {ErrorCode::InvalidArgument, "Invalid parameter id", "[INVALID_ARGUMENT] Invalid parameter id"},
      {ErrorCode::DataLoss, "", "[DATA_LOSS] "},
      {ErrorCode::Internal, "{} not a format {}", "[INTERNAL] {} not a format {}"},
      {ErrorCode::NotFound, "ünïcode ✓", "[NOT_FOUND] ünïcode ✓"},
  };
  for (const auto& c : cases) {
    const KalvorError error(c.code, c.message);
    EXPECT_EQ(error.display(), c.display);
    EXPECT_EQ(fmt::format("{}", error), c.display);
    EXPECT_EQ(error.message(), c.message);
    EXPECT_EQ(error.code(), c.code);
  }
}

TEST(KalvorError, FromRealtimeOwnsACopyOfTheMessage) {
  // A writable array instead of a literal, so that the text can change after the conversion.
  char text[] = "queue full";
  const RealtimeError light{text, ErrorCode::ResourceExhausted};
  const KalvorError error = KalvorError::from_realtime(light);
  text[0] = 'Q';
  EXPECT_EQ(error.message(), "queue full");
  EXPECT_EQ(error.code(), ErrorCode::ResourceExhausted);
  EXPECT_EQ(error.display(), "[RESOURCE_EXHAUSTED] queue full");
  // The light error still looks at the array and so shows the changed first letter, while the full
  // error above kept its copy.
  EXPECT_EQ(fmt::format("{}", light), "[RESOURCE_EXHAUSTED] Queue full");
}

TEST(KalvorError, BacktraceFollowsTheProcessSwitchAndNeverShowsInDisplay) {
  // Reading the switch also settles it from the environment if nothing has done so yet, so the
  // value restored at the end is a decided one.
  const bool before = backtrace_capture_enabled();
  set_backtrace_capture(false);
  EXPECT_TRUE(KalvorError(ErrorCode::Aborted, "x").backtrace().empty());
  set_backtrace_capture(true);
  const KalvorError traced(ErrorCode::Aborted, "x");
  EXPECT_FALSE(traced.backtrace().empty());
  EXPECT_EQ(traced.display(), "[ABORTED] x");
  // A copy carries over the recorded text and takes no new backtrace at the place of copying.
  const KalvorError copy = traced;
  EXPECT_EQ(copy.backtrace(), traced.backtrace());
  // The checks above are EXPECT and not ASSERT, so a failed one does not return early and skip
  // this.
  set_backtrace_capture(before);
}

}  // namespace
}  // namespace kalvor_error
