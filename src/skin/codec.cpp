/*
 * Builds the JSON objects for a skin and its fonts. Each is filled as a fresh ordered object and
 * then moved into the output, so keys appear in the order of assignment and earlier content is
 * replaced.
 */
#include "skin/codec.hpp"

#include "core/json.hpp"

namespace tavik::skin {

void to_json(nlohmann::ordered_json& j, const Font& f) {
  json::Ordered o = json::Ordered::object();
  o["family"] = f.Family;
  o["file"] = f.File;
  o["license"] = f.License;
  j = std::move(o);
}

void to_json(nlohmann::ordered_json& j, const Info& info) {
  json::Ordered o = json::Ordered::object();
  o["id"] = info.ID;
  o["name"] = info.Name;
  o["version"] = info.Version;
  o["author"] = info.Author;
  o["description"] = info.Description;
  o["license"] = info.License;
  o["minAppVersion"] = info.MinAppVersion;
  o["dark"] = info.Dark;
  if (!info.Fonts.empty()) {
    o["fonts"] = info.Fonts;
  }
  if (!info.Tags.empty()) {
    // A dictionary: std::map already holds the keys in byte order.
    json::Ordered tags = json::Ordered::object();
    for (const auto& [k, v] : info.Tags) tags[k] = v;
    o["tags"] = std::move(tags);
  }
  // Not a manifest field: Install and List set it to the skin's folder path.
  o["dir"] = info.Dir;
  j = std::move(o);
}

}  // namespace tavik::skin
