/*
 * Turns a ZevError into one readable line, adding the stored text or the system message for the
 * kinds that carry one.
 */
#include "zev/error.hpp"

namespace zev {

std::string ZevError::display() const {
  switch (kind) {
    case Kind::WebView:
      return fmt::format("WebView error: {}", text);
    case Kind::Closed:
      return "WebView is closed";
    case Kind::NoRunLoop:
      return "RunLoop is not initialized on the current thread";
    case Kind::Io:
      return fmt::format("IO error: {}", io.message());
    case Kind::PathNotFound:
      return fmt::format("Path not found: {}", text);
  }
  // Reached only when `kind` matches none of the cases above.
  return "WebView error";
}

}  // namespace zev
