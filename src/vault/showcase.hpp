#pragma once
// Example maps carried in the executable (the JSON files at the top of templates/) and
// the pictures and sounds they refer to (templates/assets/), copied into a vault's
// top-level assets/ folder when an example is created there.
#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/embedded.hpp"
#include "core/error.hpp"

namespace tavik::vault {

inline constexpr std::string_view kDefaultShowcaseLang = "zh-CN";

struct Showcase {
  std::string ID;
  std::string Name;
  std::string Desc;
  int64_t Order = 0;
  // The language the map is written in ("zh-CN" or "en-US"); files without one are
  // Chinese, the language the first examples were written in.
  std::string Lang = std::string(kDefaultShowcaseLang);
  // The map as a new file gets it: keys in byte order, two-space indentation, a final
  // line feed, node identifiers as carried.
  std::string Document;
};

// The example maps of `tree`: the files directly at its top whose names end in ".json",
// that parse and have a non-empty id and an object map; sorted by order, ties in listing
// order. Anything else (damaged files, binary side files) is skipped silently.
std::vector<Showcase> loadShowcases(const EmbeddedTree& tree);

// The example language for an interface locale: "en-US" reads the English examples,
// every other locale the Chinese ones (as with the built-in templates' trees).
std::string_view showcaseLangFor(std::string_view locale);

// The folder of the vault top that examples of that language are copied into.
std::string_view showcaseFolderFor(std::string_view lang);

// The example maps of the executable, loaded once.
const std::vector<Showcase>& showcases();
// The example map with that id, or null.
const Showcase* findShowcase(std::string_view id);

// The example's document (Showcase::Document). Error: "example template not found: <id>".
Result<std::string> renderShowcase(std::string_view id);

// The distinct "assets/" paths that the nodes below `root` use as image or media path,
// sorted ascending.
std::vector<std::string> collectAssetRefs(const nlohmann::json& root);

// collectAssetRefs of the example's document. Error: "example template not found: <id>".
Result<std::vector<std::string>> ShowcaseAssets(std::string_view id);

// The carried bytes of an example's asset ("assets/..."), or nullopt.
std::optional<std::string_view> showcaseAssetData(std::string_view path);

namespace testing {

// Serves the example maps and their assets from `tree` instead of the executable's
// files for its lifetime (the tree must outlive it).
class ScopedShowcaseTree {
 public:
  explicit ScopedShowcaseTree(const EmbeddedTree& tree);
  ~ScopedShowcaseTree();
  ScopedShowcaseTree(const ScopedShowcaseTree&) = delete;
  ScopedShowcaseTree& operator=(const ScopedShowcaseTree&) = delete;

 private:
  const void* saved_;  // the catalogue in use before
  const void* own_;    // the catalogue made from `tree`
};

}  // namespace testing

}  // namespace tavik::vault
