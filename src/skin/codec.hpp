#pragma once
// JSON forms of the skin records: fields in declaration order.
#include <nlohmann/json_fwd.hpp>

#include "skin/install.hpp"

namespace tavik::skin {

// {"family", "file", "license"}.
void to_json(nlohmann::ordered_json& j, const Font& f);
// The manifest's fields (fonts and tags left out when empty), then "dir".
void to_json(nlohmann::ordered_json& j, const Info& info);

}  // namespace tavik::skin
