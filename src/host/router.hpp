#pragma once
// Requests for files, as both hosts see them: the page's own files and the two asset
// prefixes in front of them. Independent of the HTTP library so that the routing can be
// tested on its own.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/embedded.hpp"
#include "core/fd.hpp"

namespace tavik::host {

struct FileRequest {
  std::string method;  // "GET" or "HEAD"
  std::string path;    // percent-decoded URL path
  std::vector<std::pair<std::string, std::string>> headers;

  // The first header of that name (compared without regard to case), "" when absent.
  std::string header(std::string_view name) const;
};

// A body read from an open file while it is sent, so that a large file is never held
// in memory: pieces in order, each a span of the file or literal bytes.
struct StreamBody {
  struct Piece {
    bool fromFile = false;
    uint64_t offset = 0, length = 0;  // the span, when fromFile
    std::string bytes;                // otherwise
  };
  std::shared_ptr<const Fd> file;
  std::vector<Piece> pieces;

  uint64_t size() const;
  // Copies up to `max` bytes from position `at` of the body to `out`; the count, 0 at
  // the end, -1 on a read error.
  int64_t readAt(uint64_t at, char* out, size_t max) const;
};

struct FileResponse {
  int status = 200;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  std::string contentType = "text/plain; charset=utf-8";
  // When set, the body is this instead of `body` (which stays empty).
  std::shared_ptr<const StreamBody> stream;
  // The handler has answered any Range header itself: the server must send the body
  // exactly as it is and compute nothing from the request's ranges.
  bool rangesApplied = false;
};

using FileHandler = std::function<void(const FileRequest&, FileResponse&)>;
// Receives the host's own file handler and returns the handler used for every request.
using Middleware = std::function<FileHandler(FileHandler)>;

inline constexpr std::string_view SkinsPrefix = "/skins/";
inline constexpr std::string_view VaultAssetPrefix = "/vault-asset/";

// Routes "/skins/..." to `skins`, "/vault-asset/..." to `vaultAssets` and everything
// else to the wrapped handler. The prefixes are compared byte for byte.
Middleware assetMiddleware(FileHandler skins, FileHandler vaultAssets);

// Answers 404 "404 page not found", the answer of an asset route with nothing behind it.
void notFound(FileResponse& res);
// The same as a FileHandler.
void notFound404(const FileRequest& req, FileResponse& res);

// Serves the page's files: "/" is index.html; an ETag makes repeated loads cheap.
FileHandler pageFiles(const EmbeddedTree& files);

// The content type of a file by its extension.
std::string contentTypeFor(std::string_view path);

}  // namespace tavik::host
