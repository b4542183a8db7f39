/*
 * Turns the JSON files of an embedded tree into a sorted list of example maps and answers lookups
 * on it. Lookups go through catalog(), which keeps the list beside the tree it was read from, so
 * that maps and assets come from one source. The built-in catalogue is made on first use; a living
 * ScopedShowcaseTree puts its own in front.
 */
#include "vault/showcase.hpp"

#include <algorithm>
#include <atomic>
#include <optional>
#include <set>

#include "core/json.hpp"

namespace tavik::vault {
namespace {

struct Catalog {
  const EmbeddedTree* tree;
  std::vector<Showcase> list;
};

// Null means the built-in catalogue; otherwise owned by a ScopedShowcaseTree.
std::atomic<const Catalog*> overridden{nullptr};

// The reference, and pointers into its list, last for the program with the built-in catalogue, but
// only as long as the ScopedShowcaseTree with an overriding one.
const Catalog& catalog() {
  if (const Catalog* c = overridden.load()) return *c;
  static const Catalog builtIn{&tavik_templates(), loadShowcases(tavik_templates())};
  return builtIn;
}

std::optional<Showcase> parseShowcase(std::string_view data) {
  auto parsed = json::parseOrdered(data);
  if (!parsed || !parsed->is_object()) return std::nullopt;
  Showcase s;
  if (!json::getField(*parsed, "id", s.ID) || !json::getField(*parsed, "name", s.Name) ||
      !json::getField(*parsed, "desc", s.Desc) || !json::getField(*parsed, "order", s.Order) ||
      !json::getField(*parsed, "lang", s.Lang)) {
    return std::nullopt;
  }
  const json::Ordered* map = json::findField(*parsed, "map");
  // A map that is absent, null or not an object could never open: treat the file as
  // damaged.
  if (s.ID.empty() || !map || !map->is_object()) return std::nullopt;
  // json::Value sorts its keys, so the detour through it gives byte order whatever order the file
  // used.
  s.Document = json::dumpFile(json::toValue(*map));
  return s;
}

// Walks the node and its descendants; the set drops repeats and supplies the ascending order.
void collect(const json::Value& node, std::set<std::string>& out) {
  if (!node.is_object()) return;
  auto take = [&](const json::Value& parent, const char* key) {
    if (!parent.is_object()) return;
    auto it = parent.find(key);
    if (it == parent.end() || !it->is_string()) return;
    const auto& s = it->get_ref<const std::string&>();
    if (s.starts_with("assets/")) out.insert(s);
  };
  if (auto data = node.find("data"); data != node.end() && data->is_object()) {
    take(*data, "image");
    if (auto media = data->find("media"); media != data->end()) take(*media, "path");
  }
  if (auto children = node.find("children"); children != node.end() && children->is_array()) {
    for (const auto& child : *children) collect(child, out);
  }
}

Error notFound(std::string_view id) { return Error("example template not found: " + std::string(id)); }

}  // namespace

std::vector<Showcase> loadShowcases(const EmbeddedTree& tree) {
  std::vector<Showcase> out;
  for (const auto& name : tree.list("")) {
    if (name.ends_with('/') || !name.ends_with(".json")) continue;
    auto data = tree.find(name);
    if (!data) continue;
    if (auto s = parseShowcase(*data)) out.push_back(std::move(*s));
  }
  // Stability matters for equal orders: c (2), a (1), b (1) becomes a, b, c.
  std::stable_sort(out.begin(), out.end(), [](const Showcase& a, const Showcase& b) { return a.Order < b.Order; });
  return out;
}

// The match is exact: "en" and "en-GB" also get "zh-CN".
std::string_view showcaseLangFor(std::string_view locale) {
  return locale == "en-US" ? std::string_view("en-US") : kDefaultShowcaseLang;
}

std::string_view showcaseFolderFor(std::string_view lang) {
  // "示例" is Chinese for "examples".
  return lang == "en-US" ? std::string_view("Examples") : std::string_view("\xe7\xa4\xba\xe4\xbe\x8b");
}

const std::vector<Showcase>& showcases() { return catalog().list; }

// With duplicate ids the first in sorted order wins.
const Showcase* findShowcase(std::string_view id) {
  for (const auto& s : showcases()) {
    if (s.ID == id) return &s;
  }
  return nullptr;
}

Result<std::string> renderShowcase(std::string_view id) {
  const Showcase* s = findShowcase(id);
  if (!s) return fail(notFound(id));
  return s->Document;
}

std::vector<std::string> collectAssetRefs(const json::Value& root) {
  std::set<std::string> refs;
  collect(root, refs);
  return {refs.begin(), refs.end()};
}

Result<std::vector<std::string>> ShowcaseAssets(std::string_view id) {
  TRY_ASSIGN(std::string doc, renderShowcase(id));
  TRY_ASSIGN(json::Value parsed, json::parse(doc));
  auto root = parsed.find("root");
  // A map without a root refers to no assets; that is an empty list, not an error.
  if (root == parsed.end()) return std::vector<std::string>{};
  return collectAssetRefs(*root);
}

std::optional<std::string_view> showcaseAssetData(std::string_view path) { return catalog().tree->find(path); }

namespace testing {

// The catalogue is complete before it is published. Nested scopes must end in reverse order, since
// each restores what it found.
ScopedShowcaseTree::ScopedShowcaseTree(const EmbeddedTree& tree)
    : saved_(overridden.load()), own_(new Catalog{&tree, loadShowcases(tree)}) {
  overridden.store(static_cast<const Catalog*>(own_));
}

ScopedShowcaseTree::~ScopedShowcaseTree() {
  // Restored before the delete, so that catalog() can't pick up a freed catalogue.
  overridden.store(static_cast<const Catalog*>(saved_));
  // The cast gives delete the real type, which it needs to run Catalog's destructor.
  delete static_cast<const Catalog*>(own_);
}

}  // namespace testing

}  // namespace tavik::vault
