#pragma once
// The five tools the MCP server offers an agent: list, read, search, back-link and
// safely write the vault's maps.
#include <string>
#include <string_view>

#include "core/error.hpp"
#include "core/json.hpp"
#include "core/json_lossless.hpp"
#include "vault/root.hpp"

namespace tavik::mcp {

// The definitions for tools/list, in their fixed order.
json::Value toolDefinitions();

// Runs the named tool with its raw arguments (nullptr when the request had none) and
// returns its text output; a tool failure is the error.
Result<std::string> dispatch(const vault::Root* root, std::string_view name, const json::LosslessValue* arguments);

}  // namespace tavik::mcp
