#pragma once
// Address checks of the hosts: which addresses may leave for the system browser, and
// which belong to the page's own origin.
#include <string>
#include <string_view>

namespace tavik::host {

// True for absolute http, https and mailto addresses (scheme in any letter case) with
// no control characters or spaces; everything else (file:, javascript:, custom schemes,
// relative addresses) is refused.
bool isOpenableURL(std::string_view url);

// True when `url` has exactly the origin `origin` ("http://127.0.0.1:1234"); the
// comparison of scheme and host ignores letter case, a missing port never matches.
bool sameOrigin(std::string_view url, std::string_view origin);

}  // namespace tavik::host
