#pragma once
// Case-insensitive substring search over the node texts of every map, walking the
// vault afresh on each query (there is no stored index).
#include <nlohmann/json_fwd.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "vault/root.hpp"

namespace tavik::index {

// One search result.
struct Hit {
  std::string Path;   // vault-relative path of the map, forward slashes
  std::string UID;    // the node's data.uid exactly as stored (not trimmed; may be empty)
  std::string Text;   // the node's plain text, letter case as stored
  std::string Match;  // always "keyword"
};

// Nodes whose plain text contains `query` (trimmed, compared in Unicode lower case).
// `limit` <= 0 means no limit; otherwise the first `limit` hits in walk order are kept.
// The hits come sorted by path in byte order, those of one map in node pre-order. An
// empty query gives an empty list without reading anything; maps that do not decode
// are skipped; a failed walk gives its error and no hits.
Result<std::vector<Hit>> SearchRoot(const vault::Root* root, std::string_view query, int limit);

namespace detail {
// SearchRoot with the byte prefilter (prefilter.hpp) switchable, so that tests and the
// benchmark can compare it with decoding every map.
Result<std::vector<Hit>> searchRoot(const vault::Root* root, std::string_view query, int limit, bool prefilter);
}  // namespace detail

// {"path", "uid", "text", "match"} in this order.
void to_json(nlohmann::ordered_json& j, const Hit& h);

// True when the Unicode lower case of `text` contains `lowerQuery` (already lower case).
bool containsFold(std::string_view text, std::string_view lowerQuery);

}  // namespace tavik::index
