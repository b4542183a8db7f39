/*
 * Finds and lists embedded files by scanning their paths; folders exist only as the text before a
 * slash.
 */
#include "core/embedded.hpp"

#include <algorithm>

namespace tavik {

std::optional<std::string_view> EmbeddedTree::find(std::string_view path) const {
  for (const auto& f : files) {
    if (f.path == path) return f.data;
  }
  return std::nullopt;
}

std::vector<std::string> EmbeddedTree::list(std::string_view dir) const {
  std::string prefix(dir);
  // Without the slash, "map" would also match "maps/x".
  if (!prefix.empty() && prefix.back() != '/') prefix += '/';
  std::vector<std::string> out;
  for (const auto& f : files) {
    if (!f.path.starts_with(prefix)) continue;
    std::string_view rest = f.path.substr(prefix.size());
    auto slash = rest.find('/');
    // For "maps", "maps/a/x" gives "a/" and "maps/b" gives "b".
    std::string entry(slash == std::string_view::npos ? rest : rest.substr(0, slash + 1));
    if (std::find(out.begin(), out.end(), entry) == out.end()) out.push_back(entry);
  }
  return out;
}

}  // namespace tavik
