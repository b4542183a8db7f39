#pragma once
// The workspace (.tavik/workspace.json): the open tabs, the active one and each tab's
// view state. View states belong to the page and are kept as raw JSON text, number
// literals included.
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "vault/root.hpp"

namespace tavik::settings {

struct Workspace {
  std::vector<std::string> Tabs;            // never null in the file or a result
  std::string Active;                       // not checked against Tabs
  std::map<std::string, std::string> Views;  // path -> raw JSON value
};

// Reads a workspace from JSON text (missing lists and objects become empty); errors for
// text that does not parse or a field of the wrong type.
Result<Workspace> parseWorkspace(std::string_view text);
// The record as JSON: compact, or with two-space indentation and a final line feed.
std::string workspaceJSON(const Workspace& w, bool indented);

Workspace LoadWorkspaceRoot(const vault::Root* root);
// Drops the views of tabs that are no longer open.
Status SaveWorkspaceRoot(const vault::Root* root, const Workspace& w);

}  // namespace tavik::settings
