// Map content from an agent or another program: the map check never crashes, and what it
// accepts is a JSON object whose root and root.data are objects, as the generic reader
// and the node reader see it.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "core/json.hpp"
#include "core/text.hpp"
#include "index/walk.hpp"
#include "vault/document.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view in(reinterpret_cast<const char*>(data), size);
  const bool accepted = static_cast<bool>(tavik::vault::ValidateMapJSON(in));

  // The node reader must not crash either; a map it reads has nodes in pre-order.
  auto nodes = tavik::index::decodeMapNodes(in);
  if (nodes) {
    for (size_t i = 0; i < nodes->size(); ++i) {
      const auto& n = (*nodes)[i];
      if (n.End <= i || n.End > nodes->size()) std::abort();
      if (i > 0 && n.Depth == 0) std::abort();
    }
  }

  if (accepted) {
    auto v = tavik::json::parse(tavik::text::toValidUtf8(in));
    if (!v || !v->is_object()) std::abort();
    // The last "root" counts, and in it the last "data": both objects.
    const auto root = v->find("root");
    if (root == v->end() || !root->is_object()) std::abort();
    const auto d = root->find("data");
    if (d == root->end() || !d->is_object()) std::abort();
    // An accepted map has root.data, so the outline reader sees it.
    if (nodes && !nodes->rootData()) std::abort();
  }
  return 0;
}
