// The web-view wrapper's error: every failure of a build, an operation or a custom-scheme
// responder is one `QelError`, shown to users and logs through `display()`.
//
//     auto view = zev_qel::build_web_view(std::move(builder), parent);
//     if (!view) TESK_LOG_WARN("zev::web_view", "WebView error: {}", view.error().display());
#pragma once

#include <cstdint>
#include <string>
#include <utility>

#include <fmt/format.h>

namespace zev_qel {

enum class QelErrorKind : std::uint8_t {
  NotOnMainThread,              // "not on the main thread"
  SchemeRegistrationFailed,     // scheme name
  DuplicateCustomProtocol,      // scheme name
  WindowHandleUnavailable,      // the handle error's own text
  UnsupportedWindowHandleKind,  // "the window handle kind is not supported"
  CustomProtocolTaskInvalid,    // "Custom protocol task is invalid."
  IoError,                      // "IO error: {}"
  InvalidUtf8,                  // the decoder's text
  InvalidUrl,                   // the URL parser's text
  InvalidBounds,                // "invalid web view bounds: {}"
  HelperUnavailable,            // "the web view helper is not available: {}"
  SendFailed,                   // "Failed to send the message"
  ChannelClosed,                // "sending on a closed channel"
};

class QelError {
 public:
  explicit QelError(QelErrorKind kind, std::string value = {}) : kind_(kind), value_(std::move(value)) {}

  static QelError not_on_main_thread() { return QelError(QelErrorKind::NotOnMainThread); }
  static QelError scheme_registration_failed(std::string scheme) {
    return QelError(QelErrorKind::SchemeRegistrationFailed, std::move(scheme));
  }
  static QelError duplicate_custom_protocol(std::string scheme) {
    return QelError(QelErrorKind::DuplicateCustomProtocol, std::move(scheme));
  }
  static QelError window_handle_unavailable(std::string text) {
    return QelError(QelErrorKind::WindowHandleUnavailable, std::move(text));
  }
  static QelError unsupported_window_handle_kind() { return QelError(QelErrorKind::UnsupportedWindowHandleKind); }
  static QelError custom_protocol_task_invalid() { return QelError(QelErrorKind::CustomProtocolTaskInvalid); }
  static QelError io_error(std::string message) { return QelError(QelErrorKind::IoError, std::move(message)); }
  static QelError invalid_bounds(std::string what) { return QelError(QelErrorKind::InvalidBounds, std::move(what)); }
  static QelError helper_unavailable(std::string why) {
    return QelError(QelErrorKind::HelperUnavailable, std::move(why));
  }
  static QelError send_failed() { return QelError(QelErrorKind::SendFailed); }
  static QelError channel_closed() { return QelError(QelErrorKind::ChannelClosed); }

  QelErrorKind kind() const noexcept { return kind_; }
  // The variant's value (scheme name, message, ...); empty for variants without one.
  const std::string& value() const noexcept { return value_; }
  // The exact text of the error.
  std::string display() const;

  friend bool operator==(const QelError&, const QelError&) = default;

 private:
  QelErrorKind kind_;
  std::string value_;
};

}  // namespace zev_qel

template <>
struct fmt::formatter<zev_qel::QelError> : fmt::formatter<std::string_view> {
  auto format(const zev_qel::QelError& error, fmt::format_context& ctx) const {
    return fmt::formatter<std::string_view>::format(error.display(), ctx);
  }
};
