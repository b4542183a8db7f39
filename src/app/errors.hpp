#pragma once
// Errors the application's bindings share. The first two are single values compared by
// identity (Error::is) wherever they are tested.
#include <string>

#include "core/error.hpp"

namespace tavik::app {

// "no vault is open": no vault, or the application is closed.
const Error& noVaultOpenError();
// "application is closed".
const Error& appClosedError();

// A map file that does not exist; `path` is vault-relative with forward slashes.
struct MapNotFound : ErrorDetail {
  explicit MapNotFound(std::string p) : path(std::move(p)) {}
  std::string path;
};
// "map not found: <path>", code MAP_NOT_FOUND; found again with as<MapNotFound>().
Error mapNotFoundError(std::string path);

// A checked save found the file changed since it was read: "file changed externally;
// resolve the conflict and retry", code CONTENT_CONFLICT.
Error contentConflictError();

}  // namespace tavik::app
