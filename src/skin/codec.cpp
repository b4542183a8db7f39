#include "skin/codec.hpp"

namespace tavik::skin {

json::Ordered fontJSON(const Font& f) {
  json::Ordered o = json::Ordered::object();
  o["family"] = f.Family;
  o["file"] = f.File;
  o["license"] = f.License;
  return o;
}

json::Ordered infoJSON(const Info& info) {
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
    json::Ordered fonts = json::Ordered::array();
    for (const auto& f : info.Fonts) fonts.push_back(fontJSON(f));
    o["fonts"] = std::move(fonts);
  }
  if (!info.Tags.empty()) {
    // A dictionary: std::map already holds the keys in byte order.
    json::Ordered tags = json::Ordered::object();
    for (const auto& [k, v] : info.Tags) tags[k] = v;
    o["tags"] = std::move(tags);
  }
  o["dir"] = info.Dir;
  return o;
}

json::Ordered infoListJSON(const std::vector<Info>& list) {
  json::Ordered a = json::Ordered::array();
  for (const auto& i : list) a.push_back(infoJSON(i));
  return a;
}

}  // namespace tavik::skin
