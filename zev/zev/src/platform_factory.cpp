#include "zev/builder.hpp"

namespace zev {

WebViewFactory platform_web_view_factory() {
  return [](WebViewRequest) -> std::expected<std::unique_ptr<WebViewPlatform>, std::string> {
    return std::unexpected(std::string("the window handle kind is not supported"));
  };
}

}  // namespace zev
