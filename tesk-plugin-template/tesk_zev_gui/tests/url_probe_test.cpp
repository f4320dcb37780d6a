/*
 * Runs probe_url against real loopback sockets and checks how url_error_page escapes the text it
 * is given. Ports are picked by the system, so no fixed number has to be free on the machine.
 */
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "tesk_zev_gui/url_probe.hpp"

namespace tesk_zev_gui {
namespace {

// A loopback port with nothing listening (bound, then let go).
int free_port() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  // The port stays zero, which asks the system to choose one; getsockname then reads the choice
  // back into the same structure.
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  socklen_t length = sizeof address;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  ::close(fd);
  return ntohs(address.sin_port);
}

TEST(UrlProbe, NothingListeningOnLocalhostTriesBothLoopbacks) {
  const int port = free_port();
  auto probe = probe_url("http://localhost:" + std::to_string(port) + "/");
  ASSERT_TRUE(probe.failed);
  EXPECT_EQ(probe.target, "localhost:" + std::to_string(port));
  // The name localhost yields two candidates, IPv4 first. The IPv6 reason is left open because it
  // depends on whether the machine has an IPv6 loopback.
  EXPECT_TRUE(probe.error.starts_with("127.0.0.1: Connection refused; [::1]: ")) << probe.error;
}

TEST(UrlProbe, AListeningServerPasses) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  // Listening is enough: the system completes the connection from the backlog, so the test needs
  // no accept call or server thread.
  ASSERT_EQ(::listen(fd, 1), 0);
  socklen_t length = sizeof address;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  auto probe = probe_url("http://127.0.0.1:" + std::to_string(ntohs(address.sin_port)) + "/index.html");
  ::close(fd);
  EXPECT_FALSE(probe.failed) << probe.error;
}

// Other schemes come back as not failed without a server behind them, while text that cannot be
// parsed is a failure whose target is the whole input.
TEST(UrlProbe, WhatIsNotProbed) {
  for (const char* url : {"https://example.org/", "file:///x", "zev-plugin://localhost/"}) {
    EXPECT_FALSE(probe_url(url).failed) << url;
  }
  auto unparsable = probe_url("not a url");
  ASSERT_TRUE(unparsable.failed);
  EXPECT_EQ(unparsable.target, "not a url");
  EXPECT_TRUE(unparsable.error.starts_with("URL parse failed: "));
  // The target keeps the brackets of an IPv6 literal, so its first six characters are "[::1]:".
  EXPECT_EQ(probe_url("http://[::1]:" + std::to_string(free_port()) + "/").target.substr(0, 6), "[::1]:");
  // Ports end at 65535, so 99999 fails in parsing and no connection error is reported.
  EXPECT_TRUE(probe_url("http://localhost:99999/").error.starts_with("URL parse failed: "));
}

TEST(UrlProbe, AnExhaustedBudgetSkipsTheRemainingCandidates) {
  auto probe = probe_url("http://localhost:" + std::to_string(free_port()) + "/", std::chrono::milliseconds(0));
  ASSERT_TRUE(probe.failed);
  EXPECT_EQ(probe.error, "127.0.0.1: probe timeout elapsed");
}

TEST(UrlProbe, TheErrorPageShowsTheUrlAsText) {
  const std::string url = "http://localhost:1/\"</script><script>alert(1)</script>";
  const std::string page = url_error_page(url, "localhost:1", "refused <b>");
  // The URL also lands in a script string, where a raw closing tag would end the script element.
  // There the quote becomes \" and the angle brackets \x3C and \x3E, while in page text the
  // brackets become &lt; and &gt;.
  EXPECT_EQ(page.find("</script><script>alert"), std::string::npos);
  EXPECT_NE(page.find("<title>Failed to load URL</title>"), std::string::npos);
  EXPECT_NE(page.find("<code>500 ms</code>"), std::string::npos);
  EXPECT_NE(page.find("refused &lt;b&gt;"), std::string::npos);
  EXPECT_NE(page.find("const url = \"http://localhost:1/\\\"\\x3C/script\\x3E"), std::string::npos);
}

}  // namespace
}  // namespace tesk_zev_gui
