#include "zev_qel/origin.hpp"

#include <gtest/gtest.h>

#include <string>

namespace zev_qel {
namespace {

TEST(UrlOrigin, OrdinaryAndHostileUrls) {
  const std::pair<std::string, std::string> cases[] = {
      // Ordinary: scheme and host in lower case, user information dropped, the port kept.
      {"zev-plugin://localhost/", "zev-plugin://localhost"},
      {"zev-plugin://localhost/index.html", "zev-plugin://localhost"},
      {"ZEV-Plugin://LocalHost:8080/a?b#c", "zev-plugin://localhost:8080"},
      {"HTTP://Example.COM:8080/a?b#c", "http://example.com:8080"},
      {"https://user@example.com/x", "https://example.com"},
      {"http://user@host/", "http://host"},
      {"zev-plugin://localhost?x", "zev-plugin://localhost"},
      {"zev-plugin://localhost#x", "zev-plugin://localhost"},
      {"http://[::1]:8080/", "http://[::1]:8080"},
      {"http://127.0.0.1:65535/", "http://127.0.0.1:65535"},
      // No origin.
      {"about:blank", ""},
      {"file:///etc/passwd", ""},
      {"zev-plugin:///x", ""},
      {"javascript:alert(1)", ""},
      {"", ""},
      // Hostile: a browser reads another host than the text after the last "@" (a backslash
      // ends the authority of http URLs, tabs and line feeds are dropped), or the text is no
      // plain origin at all.
      {"http://evil.example\\@localhost/", ""},
      {"zev-plugin://evil\\@localhost/", ""},
      {"zev-plugin://local\thost/", ""},
      {"zev-plugin://localhost\n/", ""},
      {"zev-plugin://evil example@localhost/", ""},
      {"zev-plugin://\xC3\xA9vil@localhost/", ""},
      {"zev-plugin://local%68ost/", ""},
      {"zev-plugin://localhost@/", ""},
      {"zev-plugin://localhost:/", ""},
      {"zev-plugin://localhost:65536/", ""},
      {"zev-plugin://localhost:80x/", ""},
      {"zev-plugin://[::1/", ""},
      {"://localhost/", ""},
      {"data:text/html,zev-plugin://localhost/", ""},
      {"about:blank?zev-plugin://localhost/", ""},
      {"1zev-plugin://localhost/", ""},
  };
  for (const auto& [url, origin] : cases) EXPECT_EQ(url_origin(url), origin) << url;
}

}  // namespace
}  // namespace zev_qel
