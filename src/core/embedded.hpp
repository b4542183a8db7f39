#pragma once
// Read-only file trees carried inside the executable (example maps, the page).
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tavik {

struct EmbeddedFile {
  std::string_view path;  // relative, forward slashes
  std::string_view data;
};

struct EmbeddedTree {
  std::span<const EmbeddedFile> files;  // sorted by path

  std::optional<std::string_view> find(std::string_view path) const;
  // Names of the direct entries of `dir` ("" for the top); folders end in "/".
  std::vector<std::string> list(std::string_view dir) const;
};

// The example maps and their media (templates/).
const EmbeddedTree& tavik_templates();

}  // namespace tavik
