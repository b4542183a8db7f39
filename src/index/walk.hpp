#pragma once
// Reading the maps of a vault without a stored index: the walk over every map file and
// the decoding of the node subset that search, outlines and links read (root, and per
// node data.text, data.uid, optionally data.hyperlink, and children).
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"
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
inline constexpr size_t kContentPadding = 64;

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

// One node of a decoded map. The strings view the owning MapNodes (or the parser, see
// DecodeOptions::borrow).
struct MapNode {
  std::string_view Text;       // data.text as stored
  std::string_view UID;        // data.uid as stored (not trimmed)
  std::string_view Hyperlink;  // data.hyperlink, when asked for
  uint32_t Depth = 0;          // edges from the root node
  uint32_t End = 0;            // index one past this node's subtree in pre-order
};

// The nodes of one map in pre-order (index 0 is the root when there is one).
class MapNodes {
 public:
  bool hasRoot() const { return !nodes_.empty(); }
  const std::vector<MapNode>& nodes() const { return nodes_; }
  const MapNode& operator[](size_t i) const { return nodes_[i]; }
  size_t size() const { return nodes_.size(); }
  // Children of node i, in order: firstChild, then nextSibling until npos.
  size_t firstChild(size_t i) const;
  size_t nextSibling(size_t parent, size_t child) const;
  static constexpr size_t npos = static_cast<size_t>(-1);

  // Whether root.data was present and not null (what an outline needs to exist).
  bool rootData() const { return rootData_; }

 private:
  friend struct MapNodesBuilder;
  std::vector<MapNode> nodes_;
  std::unique_ptr<char[]> arena_;  // never reallocated, so the views survive moves
  bool rootData_ = false;
};

struct DecodeOptions {
  bool hyperlink = false;  // also read data.hyperlink (a wrong type is then an error)
  // The node strings view the calling thread's parse buffers instead of a copy of their own:
  // valid only until that thread decodes its next map. For readers that look at each
  // map once, right away (the search).
  bool borrow = false;
};

// Why a map did not decode.
struct MapDecodeError : ErrorDetail {
  // Syntax: not JSON (or trailing content). Shape: the document or its root is not an
  // object. Type: a key of the subset holds a value of the wrong JSON type.
  enum class Kind { Syntax, Shape, Type };
  Kind kind;
  explicit MapDecodeError(Kind k) : kind(k) {}
};

// Decodes the node subset with the system's JSON input rules: keys match exactly
// first, otherwise without regard to letter case; the last duplicate wins; null leaves
// a field empty; invalid UTF-8 in strings reads as U+FFFD; unknown keys are ignored
// but must still be well-formed JSON (a number out of range, such as 1e400, is not, as
// for every JSON reader of the system); only white space may follow the value.
// `padded`: `content` is followed by kContentPadding readable bytes (as the walk
// guarantees), so it is parsed in place instead of copied. An absent or null root
// decodes to no nodes. Errors carry MapDecodeError.
Result<MapNodes> decodeMapNodes(std::string_view content, const DecodeOptions& options = {}, bool padded = false);

// Pre-order traversal of the subtree at `index`: a node, then its children in order.
// `visit` returning false stops the traversal, and walkNode then returns false.
bool walkNode(const MapNodes& map, size_t index, const std::function<bool(const MapNode&)>& visit);

}  // namespace tavik::index
