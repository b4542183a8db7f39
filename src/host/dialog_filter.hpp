#pragma once
// File-dialog filters: the patterns of a filter ("*.png;*.jpg") as glob patterns that
// match without regard to letter case, since GTK's own globs are case sensitive and
// "PHOTO.JPG" must be offered like "photo.jpg".
#include <string>
#include <string_view>
#include <vector>

namespace tavik::host {

// "*.png;*.JPG" -> {"*.[pP][nN][gG]", "*.[jJ][pP][gG]"}; empty items are dropped.
std::vector<std::string> caseInsensitiveGlobs(std::string_view patterns);

}  // namespace tavik::host
