// The URL frontend's check before loading a page from a local development server: is
// anything listening at the URL's address? One 500 ms budget for every candidate address;
// a failed check shows an error page with a Retry button instead of a blank web view.
//
//     auto probe = tesk_zev_gui::probe_url("http://localhost:5173/");
//     if (probe.failed) builder.with_html(tesk_zev_gui::url_error_page(url, probe.target, probe.error));
#pragma once

#include <chrono>
#include <string>
#include <string_view>

namespace tesk_zev_gui {

inline constexpr std::chrono::milliseconds kUrlProbeBudget{500};

struct UrlProbe {
  bool failed = false;
  std::string target;  // "localhost:5173", "[::1]:8080", or the URL itself when unparsable
  std::string error;   // the attempts' records joined with "; "
};

// Only http and https URLs whose host is "localhost" or an address literal are probed;
// everything else passes without a connection.
UrlProbe probe_url(std::string_view url, std::chrono::milliseconds budget = kUrlProbeBudget);

std::string url_error_page(std::string_view url, std::string_view target, std::string_view error);

}  // namespace tesk_zev_gui
