#pragma once
// The vault as a tree of folders and maps, read fresh on every call (no cache).
#include <nlohmann/json_fwd.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "vault/root.hpp"

namespace tavik::vault {

struct Node {
  std::string Name;  // last path element
  std::string Path;  // vault-relative, forward slashes; "" for the root
  bool IsDir = false;
  std::vector<Node> Children;  // folders first, then maps, each in byte order
};

// {"name", "path", "isDir", "children"} in this order; children left out when empty.
void to_json(nlohmann::ordered_json& j, const Node& n);

// Lists the vault below `root`: folders (except the top-level "assets" and hidden ones)
// and ".tavi" files in any letter case. Linked folders are not listed; a link that is
// dangling or leads outside the vault is skipped and logged, never entered. Other
// file-system failures fail the scan. A null or closed handle: "vault root is not open".
Result<Node> ScanTreeRoot(const Root* root);

// The sorted children of `dir` ("" for the top, otherwise a vault-relative path with
// forward slashes).
Result<std::vector<Node>> scanDirRoot(const Root& root, std::string_view dir);

// Checks that `path` is an existing folder and creates the hidden state folder ".tavik"
// (0755) inside it. Errors: "failed to open directory: <cause>", "path is not a directory".
Status Open(std::string_view path);

}  // namespace tavik::vault
