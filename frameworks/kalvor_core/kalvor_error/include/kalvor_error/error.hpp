// The device side's error records.
//
// `KalvorError` is the full record: a message, an `ErrorCode` and a backtrace of the place
// where it was made (empty unless backtrace capture is switched on for the process).
// `RealtimeError` is its light form for operations that must not allocate: a constant
// message and a code, nothing else. Both display as "[CODE] message":
//
//     constexpr kalvor_error::RealtimeError bad_id{"Invalid parameter id",
//                                                 kalvor_error::ErrorCode::InvalidArgument};
//     auto error = kalvor_error::KalvorError::from_realtime(bad_id);
//     error.display();  // "[INVALID_ARGUMENT] Invalid parameter id"
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <fmt/format.h>

namespace kalvor_error {

// The canonical status codes, numbered from 0 without OK (each value is the canonical
// number minus one). The value is what crosses module boundaries; keep the order.
enum class ErrorCode : std::uint8_t {
  Cancelled = 0,
  Unknown = 1,
  InvalidArgument = 2,
  DeadlineExceeded = 3,
  NotFound = 4,
  AlreadyExists = 5,
  PermissionDenied = 6,
  ResourceExhausted = 7,
  FailedPrecondition = 8,
  Aborted = 9,
  OutOfRange = 10,
  Unimplemented = 11,
  Internal = 12,
  Unavailable = 13,
  DataLoss = 14,
  Unauthenticated = 15,
};

inline constexpr std::size_t error_code_count = 16;

// "CANCELLED", "INVALID_ARGUMENT", ...; a value outside the enumeration gives "UNKNOWN".
std::string_view name(ErrorCode code) noexcept;

// The code with this number, or nothing for a number outside 0..15.
std::optional<ErrorCode> error_code_from_value(std::uint8_t value) noexcept;

// Light error for real-time paths. `message` must refer to text of static storage
// duration (a string literal): it is never copied or freed.
struct RealtimeError {
  std::string_view message;
  ErrorCode code = ErrorCode::Unknown;

  // "[CODE] message". Allocates: not for the audio thread.
  std::string display() const;
  friend bool operator==(const RealtimeError&, const RealtimeError&) = default;
};

// Turns the capture of a backtrace into every new `KalvorError` on or off for the whole
// process. Off unless switched on here or by KALVOR_BACKTRACE=1 in the environment at the
// first error made.
void set_backtrace_capture(bool enabled) noexcept;
bool backtrace_capture_enabled() noexcept;

class KalvorError {
 public:
  // Copies the message and takes a backtrace here (when capture is on).
  KalvorError(ErrorCode code, std::string message);

  static KalvorError from_realtime(const RealtimeError& error);

  const std::string& backtrace() const noexcept { return backtrace_; }
  const std::string& message() const noexcept { return message_; }
  ErrorCode code() const noexcept { return code_; }

  // "[CODE] message": the text that command replies, page notifications and logs show.
  std::string display() const;

 private:
  std::string backtrace_;
  std::string message_;
  ErrorCode code_;
};

}  // namespace kalvor_error

template <>
struct fmt::formatter<kalvor_error::ErrorCode> : fmt::formatter<std::string_view> {
  template <class Context>
  auto format(kalvor_error::ErrorCode code, Context& ctx) const {
    return fmt::formatter<std::string_view>::format(kalvor_error::name(code), ctx);
  }
};

template <>
struct fmt::formatter<kalvor_error::RealtimeError> : fmt::formatter<std::string_view> {
  template <class Context>
  auto format(const kalvor_error::RealtimeError& error, Context& ctx) const {
    return fmt::format_to(ctx.out(), "[{}] {}", kalvor_error::name(error.code), error.message);
  }
};

template <>
struct fmt::formatter<kalvor_error::KalvorError> : fmt::formatter<std::string_view> {
  template <class Context>
  auto format(const kalvor_error::KalvorError& error, Context& ctx) const {
    return fmt::format_to(ctx.out(), "[{}] {}", kalvor_error::name(error.code()), error.message());
  }
};
