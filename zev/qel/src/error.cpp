/*
 * Turns an error's kind into readable text, adding value_ where the kind carries a detail. What
 * value_ holds depends on the kind: a scheme or other detail set into a sentence, or the complete
 * message.
 */
#include "zev_qel/error.hpp"

namespace zev_qel {

std::string QelError::display() const {
  switch (kind_) {
    case QelErrorKind::NotOnMainThread:
      return "not on the main thread";
    case QelErrorKind::SchemeRegistrationFailed:
      return fmt::format(
          "Failed to register URL scheme: {}, could be due to invalid URL scheme or the scheme is already registered.",
          value_);
    case QelErrorKind::DuplicateCustomProtocol:
      return fmt::format("Duplicate custom protocol '{}' registered on the WebViewBuilder", value_);
    case QelErrorKind::WindowHandleUnavailable:
      // Here value_ is already the whole message, so whoever creates this error must pass text
      // that reads well alone.
      return value_;
    case QelErrorKind::UnsupportedWindowHandleKind:
      return "the window handle kind is not supported";
    case QelErrorKind::CustomProtocolTaskInvalid:
      return "Custom protocol task is invalid.";
    case QelErrorKind::IoError:
      return fmt::format("IO error: {}", value_);
    case QelErrorKind::InvalidUtf8:
    case QelErrorKind::InvalidUrl:
      return value_;
    case QelErrorKind::InvalidBounds:
      return fmt::format("invalid web view bounds: {}", value_);
    case QelErrorKind::HelperUnavailable:
      return fmt::format("the web view helper is not available: {}", value_);
    case QelErrorKind::SendFailed:
      return "Failed to send the message";
    case QelErrorKind::ChannelClosed:
      return "sending on a closed channel";
  }
  // Reached only if kind_ matches no case; without a default label, compilers can warn when a new
  // enumerator is left out.
  return "unknown web view error";
}

}  // namespace zev_qel
