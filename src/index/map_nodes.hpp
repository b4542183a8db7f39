#pragma once
// Decoding the node subset of a map that search, outlines and links read: the root, and
// per node data.text, data.uid, optionally data.hyperlink, and children.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string_view>
#include <vector>

#include "core/error.hpp"

namespace tavik::index {

// Bytes readable behind a map's content, so that the JSON reader can parse it in place.
inline constexpr size_t kContentPadding = 64;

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
