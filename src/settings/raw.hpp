#pragma once
// Record decoding on lossless JSON values for the settings stores: the documents are
// read once, losslessly, so the page's raw values (theme configuration, view states)
// keep their number literals and a literal no double can hold (1e400) does not make the
// whole file unreadable.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "core/json_lossless.hpp"

namespace tavik::settings::detail {

// The record rule: an exact key first, otherwise the last key equal without regard to
// letter case. nullptr when absent or `obj` is not an object.
const json::LosslessValue* findRawField(const json::LosslessValue& obj, std::string_view name);

// Field decoding: an absent field or null leaves `out` as it is; a value of the wrong
// type is an error (a fraction or exponent into an integer too).
Status getString(const json::LosslessValue& obj, std::string_view name, std::string& out);
Status getInteger(const json::LosslessValue& obj, std::string_view name, int64_t& out);
Status getStringList(const json::LosslessValue& obj, std::string_view name, std::vector<std::string>& out);
Status decodeString(const json::LosslessValue& v, std::string_view what, std::string& out);

// A LosslessValue holding the integer `n`.
json::LosslessValue rawInteger(int64_t n);

}  // namespace tavik::settings::detail
