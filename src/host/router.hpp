#pragma once
// Requests for files, as both hosts see them: the page's own files and the two asset
// prefixes in front of them. Independent of the HTTP library so that the routing can be
// tested on its own.
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/embedded.hpp"

namespace tavik::host {

struct FileRequest {
  std::string method;  // "GET" or "HEAD"
  std::string path;    // percent-decoded URL path
  std::vector<std::pair<std::string, std::string>> headers;

  // The first header of that name (compared without regard to case), "" when absent.
  std::string header(std::string_view name) const;
};

struct FileResponse {
  int status = 200;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  std::string contentType = "text/plain; charset=utf-8";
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
