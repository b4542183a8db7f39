#pragma once
// Reading the maps of a vault without a stored index: the walk over every map file (the
// decoding of what search, outlines and links read is in index/map_nodes.hpp).
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "index/map_nodes.hpp"
#include "vault/root.hpp"

namespace tavik::index {

// What a visitor asks of the walk after one map.
enum class WalkStep {
  Continue,
  SkipDir,  // skip the remaining entries of the folder holding this map
  Stop,     // end the walk early; not an error
};

// `path` is vault-relative with forward slashes. `content` (the file's bytes) is valid
// during the call only and is followed by at least kContentPadding readable bytes, so
// the JSON reader can parse it in place.
using MapVisitor = std::function<Result<WalkStep>(std::string_view path, std::string_view content)>;

// Visits every map file of the vault depth-first, the entries of each folder in byte
// order of their names (a folder's maps at the folder's place in that order). Hidden
// entries are skipped with everything under them; linked folders are never entered;
// files other than ".tavi" (any letter case) are ignored. An unreadable folder or map
// file ends the walk with its error, as does an error of the visitor.
//
// Entries that cannot be visited but say nothing about the rest of the vault are
// skipped with one diagnostic log line each instead of failing every query: a link
// that is dangling, loops or leads out of the vault, a file that vanished before it
// was read, and a file name that the map-path rule refuses (for example "x:y.tavi",
// a legal Linux name) or reads as another path ("a\b.tavi").
// A null or closed handle: "vault root is not open".
Status WalkMapsRoot(const vault::Root* root, const MapVisitor& visit);

// The same walk split in two, for readers that work on several maps at once: the list
// of map files in walk order (the entries that cannot be maps skipped and logged as
// above), then each file read on its own.
struct MapEntry {
  std::string path;      // vault-relative, forward slashes
  bool viaLink = false;  // the entry is a link (or special file) that leads to a map
};
struct MapList {
  std::vector<MapEntry> maps;
  // Where the walk would have failed (a folder that cannot be read): after the last
  // entry of `maps`, which the walk would have visited before failing.
  std::optional<Error> error;
};
// "vault root is not open" for a null or closed handle.
Result<MapList> ListMapsRoot(const vault::Root* root);

// Reads listed maps into one reused buffer, followed by kContentPadding bytes.
class MapReader {
 public:
  // The file's bytes (valid until the next read), nothing for a file that vanished or a
  // link that broke since it was listed (skipped and logged), or the read's error.
  Result<std::optional<std::string_view>> read(const vault::Root& root, const MapEntry& entry);

 private:
  Result<std::string_view> readFile(const vault::Root& root, const std::string& p);
  void reserve(size_t want);
  std::unique_ptr<char[]> data_;
  size_t cap_ = 0;
};

}  // namespace tavik::index
