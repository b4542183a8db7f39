#pragma once
// The flat outline of one map: every node that carries an identifier, in pre-order,
// with its depth and the identifier of its nearest listed ancestor.
#include <nlohmann/json_fwd.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"

namespace tavik::index {

struct OutlineNode {
  std::string UID;     // data.uid trimmed of white space; never empty
  std::string Text;    // the node's plain text
  std::string Parent;  // UID of the nearest listed ancestor; "" for none
  int Depth = 0;       // edges from the map's root node (nodes without a UID count too)
  bool Root = false;   // Depth == 0
};

// Errors: "content is not valid map JSON" (not JSON, or no usable root.data),
// "map contains duplicate node UID: <uid>", or a wrongly typed key's decoding error.
Result<std::vector<OutlineNode>> ExtractOutline(std::string_view content);

// {"uid", "text", "parent", "depth", "root"} in this order.
void to_json(nlohmann::ordered_json& j, const OutlineNode& n);

}  // namespace tavik::index
