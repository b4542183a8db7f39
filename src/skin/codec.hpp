#pragma once
// JSON forms of the skin records for the bindings: records in field declaration
// order. Heavy (nlohmann/json): include from .cpp files only.
#include <vector>

#include "core/json.hpp"
#include "skin/install.hpp"

namespace tavik::skin {

json::Ordered fontJSON(const Font& f);
// The manifest's fields (fonts and tags left out when empty), then "dir".
json::Ordered infoJSON(const Info& info);
// An empty list is written [].
json::Ordered infoListJSON(const std::vector<Info>& list);

}  // namespace tavik::skin
