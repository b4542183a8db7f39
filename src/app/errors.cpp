/*
 * Builds the errors the bindings share: the first two return a reference to one static object,
 * which makes comparison by identity work, and the other two build a new error per call.
 */
#include "app/errors.hpp"

#include <memory>

namespace tavik::app {

const Error& noVaultOpenError() {
  static const Error e("no vault is open");
  return e;
}

const Error& appClosedError() {
  static const Error e("application is closed");
  return e;
}

Error mapNotFoundError(std::string path) {
  auto detail = std::make_shared<MapNotFound>(path);
  return Error::typed("map not found: " + path, std::move(detail), "MAP_NOT_FOUND");
}

Error contentConflictError() {
  return Error::coded("CONTENT_CONFLICT", "file changed externally; resolve the conflict and retry");
}

}  // namespace tavik::app
