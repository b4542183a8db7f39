/*
 * Turns map JSON into a flat pre-order list of the nodes that have a UID, in one pass with a stack
 * of open subtrees instead of recursion.
 */
#include "index/outline.hpp"

#include <unordered_set>

#include "core/json.hpp"
#include "core/text.hpp"
#include "index/plain_text.hpp"
#include "index/walk.hpp"

namespace tavik::index {

Result<std::vector<OutlineNode>> ExtractOutline(std::string_view content) {
  auto decoded = decodeMapNodes(content);
  if (!decoded) {
    const auto* why = decoded.error().as<MapDecodeError>();
    // Only a wrongly typed field keeps its own message.
    if (!why || why->kind != MapDecodeError::Kind::Type) return fail("content is not valid map JSON");
    return fail(std::move(decoded).error());
  }
  const MapNodes& map = *decoded;
  // A null document or absent root decodes without error, so it is refused here.
  if (!map.hasRoot() || !map.rootData()) return fail("content is not valid map JSON");

  std::vector<OutlineNode> out;
  // These views point into `decoded`, which must outlive them.
  std::unordered_set<std::string_view> seen;
  // Open ancestors: where each subtree ends and the parent its descendants report.
  struct Open {
    // With root End 3 and first child End 2, index 2 pops the child and keeps the root.
    uint32_t end;
    std::string_view parentForChildren;
  };
  std::vector<Open> open;
  for (size_t i = 0; i < map.size(); ++i) {
    const MapNode& n = map[i];
    while (!open.empty() && open.back().end <= i) open.pop_back();
    std::string_view parent = open.empty() ? std::string_view() : open.back().parentForChildren;
    std::string_view uid = text::trimSpace(n.UID);
    if (!uid.empty()) {
      // UIDs are compared trimmed, so "a" and " a" clash.
      if (!seen.insert(uid).second) return fail("map contains duplicate node UID: " + std::string(uid));
      out.push_back(OutlineNode{std::string(uid), plainText(n.Text), std::string(parent), static_cast<int>(n.Depth),
                                n.Depth == 0});
    }
    // A node without a UID is left out and passes on its own parent, though depths still count it.
    open.push_back(Open{n.End, uid.empty() ? parent : uid});
  }
  return out;
}

void to_json(nlohmann::ordered_json& j, const OutlineNode& n) {
  json::Ordered o = json::Ordered::object();
  o["uid"] = n.UID;
  o["text"] = n.Text;
  o["parent"] = n.Parent;
  o["depth"] = n.Depth;
  o["root"] = n.Root;
  j = std::move(o);
}

}  // namespace tavik::index
