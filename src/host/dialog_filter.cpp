/*
 * Turns a semicolon-separated pattern list into one glob per item, replacing each ASCII letter
 * outside brackets with a two-letter class and copying everything else through.
 */
#include "host/dialog_filter.hpp"

namespace tavik::host {

std::vector<std::string> caseInsensitiveGlobs(std::string_view patterns) {
  std::vector<std::string> out;
  size_t start = 0;
  while (start <= patterns.size()) {
    size_t end = patterns.find(';', start);
    if (end == std::string_view::npos) end = patterns.size();
    std::string_view item = patterns.substr(start, end - start);
    while (!item.empty() && item.front() == ' ') item.remove_prefix(1);
    while (!item.empty() && item.back() == ' ') item.remove_suffix(1);
    if (!item.empty()) {
      std::string glob;
      // Letters inside an existing class are copied as written: expanding them in "[ab]" would
      // nest brackets and break the class.
      bool inClass = false;
      for (char c : item) {
        bool lower = c >= 'a' && c <= 'z';
        bool upper = c >= 'A' && c <= 'Z';
        if (c == '[') inClass = true;
        if (c == ']') inClass = false;
        if ((lower || upper) && !inClass) {
          char l = lower ? c : static_cast<char>(c - 'A' + 'a');
          char u = upper ? c : static_cast<char>(c - 'a' + 'A');
          glob += '[';
          glob += l;
          glob += u;
          glob += ']';
        } else {
          glob += c;
        }
      }
      out.push_back(std::move(glob));
    }
    // Steps past the separator; after the last item this is size() + 1, which ends the loop.
    start = end + 1;
  }
  return out;
}

}  // namespace tavik::host
