/*
 * Gives error codes their names, renders errors as text and records backtraces. One process-wide
 * atomic decides about capture: it is settled by the first query or by an explicit call, and the
 * KalvorError constructor consults it each time. The display methods go through the header's fmt
 * formatters, so both routes give the same text.
 */
#include "kalvor_error/error.hpp"

#include <execinfo.h>

#include <array>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace kalvor_error {
namespace {

// Indexed by the code's value, so the order must match ErrorCode.
constexpr std::array<std::string_view, error_code_count> code_names{
    "CANCELLED",         "UNKNOWN",        "INVALID_ARGUMENT", "DEADLINE_EXCEEDED",
    "NOT_FOUND",         "ALREADY_EXISTS", "PERMISSION_DENIED", "RESOURCE_EXHAUSTED",
    "FAILED_PRECONDITION", "ABORTED",      "OUT_OF_RANGE",     "UNIMPLEMENTED",
    "INTERNAL",          "UNAVAILABLE",    "DATA_LOSS",        "UNAUTHENTICATED",
};

// 0 = not decided yet (read the environment), 1 = off, 2 = on.
std::atomic<int> capture_state{0};

bool capture_enabled() noexcept {
  int state = capture_state.load(std::memory_order_acquire);
  if (state == 0) {
    const char* env = std::getenv("KALVOR_BACKTRACE");
    const int decided = (env != nullptr && std::strcmp(env, "1") == 0) ? 2 : 1;
    // Stores the decision only if the state is still 0. If set_backtrace_capture got in between,
    // the exchange fails, its setting stays, and the reload below picks it up.
    capture_state.compare_exchange_strong(state, decided, std::memory_order_acq_rel);
    state = capture_state.load(std::memory_order_acquire);
  }
  return state == 2;
}

std::string capture_backtrace() {
  if (!capture_enabled()) {
    return {};
  }
  std::array<void*, 64> frames{};
  const int count = ::backtrace(frames.data(), static_cast<int>(frames.size()));
  if (count <= 1) {
    return {};
  }
  // Frame 0 is this function; the caller's frames follow.
  std::unique_ptr<char*, decltype(&std::free)> symbols(::backtrace_symbols(frames.data() + 1, count - 1),
                                                      &std::free);
  // Without memory for the symbols the error is still made, just with an empty backtrace.
  if (!symbols) {
    return {};
  }
  // The symbol strings live in the one block that unique_ptr frees, so the text must be copied out
  // here.
  std::string text;
  for (int i = 0; i < count - 1; ++i) {
    text += fmt::format("{:>3}: {}\n", i, symbols.get()[i]);
  }
  return text;
}

}  // namespace

std::string_view name(ErrorCode code) noexcept {
  // A cast can produce a value outside the enumeration, such as 200, so the index is checked
  // before use.
  const auto index = static_cast<std::size_t>(code);
  return index < code_names.size() ? code_names[index] : code_names[static_cast<std::size_t>(ErrorCode::Unknown)];
}

std::optional<ErrorCode> error_code_from_value(std::uint8_t value) noexcept {
  if (value >= error_code_count) {
    return std::nullopt;
  }
  return static_cast<ErrorCode>(value);
}

std::string RealtimeError::display() const { return fmt::format("{}", *this); }

void set_backtrace_capture(bool enabled) noexcept {
  capture_state.store(enabled ? 2 : 1, std::memory_order_release);
}

bool backtrace_capture_enabled() noexcept { return capture_enabled(); }

KalvorError::KalvorError(ErrorCode code, std::string message)
    : backtrace_(capture_backtrace()), message_(std::move(message)), code_(code) {}

KalvorError KalvorError::from_realtime(const RealtimeError& error) {
  return KalvorError(error.code, std::string(error.message));
}

std::string KalvorError::display() const { return fmt::format("{}", *this); }

}  // namespace kalvor_error
