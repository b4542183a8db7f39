/*
 * Converts the open-tabs record to and from JSON text and moves it between memory and the vault
 * folder. Loading reads the file, parses it and falls back to an empty workspace on failure;
 * saving filters the view states, renders indented JSON and hands it to the atomic writer. View
 * states travel as raw JSON text, so both directions use the lossless JSON functions.
 */
#include "settings/workspace.hpp"

#include <algorithm>
#include <cerrno>

#include "core/json_lossless.hpp"
#include "fileio/atomic.hpp"
#include "settings/raw.hpp"

namespace tavik::settings {

namespace {
constexpr std::string_view kWorkspaceFile = ".tavik/workspace.json";
}

Result<Workspace> parseWorkspace(std::string_view text) {
  TRY_ASSIGN(json::LosslessValue doc, json::parseLossless(text));
  Workspace w;
  // A document that is just null counts as an empty workspace, while a list, a string or a number
  // at the top is an error.
  if (doc.isNull()) return w;
  if (!doc.isObject()) return fail("json: cannot decode workspace: expected an object");
  TRY_STATUS(detail::getStringList(doc, "tabs", w.Tabs));
  TRY_STATUS(detail::getString(doc, "active", w.Active));
  // View states come back as the page wrote them, number literals included.
  if (const auto* views = detail::findRawField(doc, "views"); views && !views->isNull()) {
    if (!views->isObject()) return fail("json: cannot decode views: expected an object");
    for (const auto& m : views->members()) w.Views[m.key] = json::dumpLossless(m.value);  // the last one wins
  }
  return w;
}

std::string workspaceJSON(const Workspace& w, bool indented) {
  using json::LosslessValue;
  LosslessValue tabs = LosslessValue::array();
  for (const auto& t : w.Tabs) tabs.push(LosslessValue::string(t));
  LosslessValue views = LosslessValue::object();
  for (const auto& [k, v] : w.Views) {
    // A view whose text does not parse is written as null, so one bad view state cannot block the
    // saving of the tabs.
    auto value = json::parseLossless(v);
    views.append(k, value ? std::move(*value) : LosslessValue::null());
  }
  LosslessValue doc = LosslessValue::object();
  doc.append("tabs", std::move(tabs));
  doc.append("active", LosslessValue::string(w.Active));
  doc.append("views", std::move(views));
  json::LosslessDumpOptions o;
  if (indented) {
    o.indent = 2;
    o.finalNewline = true;
  }
  return json::dumpLossless(doc, o);
}

Workspace LoadWorkspaceRoot(const vault::Root* root) {
  if (root == nullptr) return {};
  auto content = root->readFile(kWorkspaceFile);
  if (!content) return {};
  auto parsed = parseWorkspace(*content);
  // Nothing of a damaged file is kept.
  if (!parsed) return {};
  return std::move(*parsed);
}

Status SaveWorkspaceRoot(const vault::Root* root, const Workspace& w) {
  if (root == nullptr) return fail(Error::sys(EINVAL, "invalid argument"));
  Workspace out;
  out.Tabs = w.Tabs;
  out.Active = w.Active;
  for (const auto& [k, v] : w.Views) {
    // With Tabs holding "a.md" and Views holding "a.md" and "b.md", only the first view is
    // written. The caller's record stays as it was.
    if (std::find(out.Tabs.begin(), out.Tabs.end(), k) != out.Tabs.end()) out.Views.emplace(k, v);
  }
  return fileio::WriteFileAtomicRoot(root, kWorkspaceFile, workspaceJSON(out, true));
}

}  // namespace tavik::settings
