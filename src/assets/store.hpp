#pragma once
// The attachment store: accepted files live in the vault's assets/ folder under a name
// derived from their SHA-1 digest, so the same content is stored once.
#include <nlohmann/json_fwd.hpp>
#include <string>
#include <string_view>

#include "core/error.hpp"
#include "vault/root.hpp"

namespace tavik::assets {

struct Saved {
  std::string Path;  // "assets/" + 16 hex digits + lower-cased extension
  std::string Kind;  // "image", "audio" or "video"
  std::string Name;  // the last element of the name the file came with
};

// {"path", "kind", "name"} in this order.
void to_json(nlohmann::ordered_json& j, const Saved& s);

// Stores the content of a data URL ("data:<type>;base64,<payload>") named `name`.
Result<Saved> SaveBase64Root(const vault::Root* root, std::string_view name, std::string_view dataURL);
// Stores a file chosen anywhere on the computer (opened directly, not through the vault).
Result<Saved> SaveFromDiskRoot(const vault::Root* root, std::string_view path);

// Internals, exposed for the tests.

// The payload of a data URL, decoded; the size limit is checked before decoding.
Result<std::string> decodeDataURL(std::string_view dataURL);
// Stores validated `content`; an existing file of the same name is kept as it is.
Result<Saved> save(const vault::Root* root, std::string_view name, std::string_view content);

}  // namespace tavik::assets
