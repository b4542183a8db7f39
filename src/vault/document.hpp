#pragma once
// The .tavi document: the outline check run before every save, import and restore,
// node identifiers, and the serialisation of the documents the backend builds itself.
// Documents received from the page are stored byte for byte and never re-serialised.
#include <nlohmann/json_fwd.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"

namespace tavik::vault {

// Only the outline is checked: a JSON object whose "root" is an object with an object
// "data". Errors: "map content must be a JSON object", "map is missing object root",
// "map root is invalid", "map is missing object root.data".
Status ValidateMapJSON(std::string_view content);

// The textual object test on a raw JSON value: after trimming white space it is at
// least two bytes long, begins with '{' and ends with '}'.
bool jsonObject(std::string_view raw);

// A fresh version-4 UUID for a node. Fails when the random source fails, so that no
// node is ever given an empty identifier.
Result<std::string> newUID();

// A node of a built-in template tree.
struct TemplateNode {
  std::string Text;  // "<p>" + label + "</p>"
  bool RichText = true;
  bool Expand = true;
  std::vector<TemplateNode> Children;
};

// A copy of `node` as a document node: data {text, uid, richText, expand} and children
// (a leaf gets "children": []), every node with a new identifier from newUID.
Result<nlohmann::ordered_json> cloneWithUID(const TemplateNode& node);

// The document {version: 1, root, layout, theme: {template, config}}. An empty layout
// gives "logicalStructure", an empty theme name "default"; a missing (null pointer),
// null or non-object configuration gives {}. Configuration keys come out in byte order.
nlohmann::ordered_json buildDocument(nlohmann::ordered_json root, std::string_view layout, std::string_view themeName,
                                     const nlohmann::json* themeConfig);

// Two-space indentation, < > & escaped, a final line feed.
std::string serializeDocument(const nlohmann::ordered_json& doc);

}  // namespace tavik::vault
