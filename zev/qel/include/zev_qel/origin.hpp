// The origin of a URL: the one parser behind every origin check of the editor (the plug-in's
// page-message handler, the helper's navigation policy and the channel data fetch).
//
// "scheme://host[:port]" with scheme and host in lower case and any user information dropped,
// or empty when the URL has no such origin or is not plainly one: a scheme that is not a
// scheme name, an authority holding a backslash, white space, a control or non-ASCII byte, a
// host that is not a plain name or a bracketed IPv6 address, a port that is not a number up
// to 65535. An empty origin matches no allowed one, so anything this reader doubts is refused.
//
//     zev_qel::url_origin("ZEV-Plugin://LocalHost/index.html");   // "zev-plugin://localhost"
//     zev_qel::url_origin("http://evil.example\\@localhost/");    // "": a browser reads evil.example
//     zev_qel::url_origin("about:blank");                         // ""
#pragma once

#include <string>
#include <string_view>

namespace zev_qel {

std::string url_origin(std::string_view url);

}  // namespace zev_qel
