/*
 * Answers file requests through handlers that fill in a FileResponse. Prefix routing passes asset
 * paths to two given handlers and the rest to a wrapped one; the page handler looks the path up in
 * an embedded tree, tags the data with its hash and answers with the bytes or a 304. StreamBody
 * stands apart from that path: it presents literal bytes and file spans as one continuous body
 * read by position.
 */
#include "host/router.hpp"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>

#include "core/file_io.hpp"
#include "core/hash.hpp"

namespace tavik::host {

namespace {

bool equalFoldASCII(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

}  // namespace

std::string FileRequest::header(std::string_view name) const {
  for (const auto& [k, v] : headers) {
    if (equalFoldASCII(k, name)) return v;
  }
  return {};
}

uint64_t StreamBody::size() const {
  uint64_t n = 0;
  for (const auto& p : pieces) n += p.fromFile ? p.length : p.bytes.size();
  return n;
}

int64_t StreamBody::readAt(uint64_t at, char* out, size_t max) const {
  for (const auto& p : pieces) {
    uint64_t len = p.fromFile ? p.length : p.bytes.size();
    // Skips whole pieces, leaving at relative to the current one. With 10 literal bytes followed
    // by a 100-byte span at file offset 500, at = 15 becomes 5 and reading starts at file offset
    // 505. Empty pieces are skipped as well, so a zero-length span is not taken for a failed read.
    if (at >= len) {
      at -= len;
      continue;
    }
    // One call stays within one piece: in that example at most 95 bytes come back even if max is
    // larger, so a caller must repeat from the advanced position until it gets 0.
    size_t n = static_cast<size_t>(std::min<uint64_t>(len - at, max));
    if (!p.fromFile) {
      std::memcpy(out, p.bytes.data() + at, n);
      return static_cast<int64_t>(n);
    }
    auto got = preadExactly(file->get(), out, n, p.offset + at);
    // A file that shrank while it was sent cannot fill its declared length.
    if (!got || *got == 0) return -1;
    return static_cast<int64_t>(*got);
  }
  return 0;
}

void notFound(FileResponse& res) {
  res.status = 404;
  res.contentType = "text/plain; charset=utf-8";
  res.body = "404 page not found\n";
}

void notFound404(const FileRequest&, FileResponse& res) { notFound(res); }

Middleware assetMiddleware(FileHandler skins, FileHandler vaultAssets) {
  return [skins = std::move(skins), vaultAssets = std::move(vaultAssets)](FileHandler next) -> FileHandler {
    return [skins, vaultAssets, next = std::move(next)](const FileRequest& req, FileResponse& res) {
      // The path is passed on with its prefix still in place; "/skins" without the final slash
      // goes to next.
      if (req.path.starts_with(SkinsPrefix)) {
        skins(req, res);
      } else if (req.path.starts_with(VaultAssetPrefix)) {
        vaultAssets(req, res);
      } else {
        next(req, res);
      }
    };
  };
}

std::string contentTypeFor(std::string_view path) {
  static const std::map<std::string, std::string, std::less<>> types = {
      {".html", "text/html; charset=utf-8"},
      {".htm", "text/html; charset=utf-8"},
      {".js", "text/javascript; charset=utf-8"},
      {".mjs", "text/javascript; charset=utf-8"},
      {".css", "text/css; charset=utf-8"},
      {".json", "application/json"},
      {".map", "application/json"},
      {".txt", "text/plain; charset=utf-8"},
      {".svg", "image/svg+xml"},
      {".png", "image/png"},
      {".jpg", "image/jpeg"},
      {".jpeg", "image/jpeg"},
      {".gif", "image/gif"},
      {".webp", "image/webp"},
      {".ico", "image/x-icon"},
      {".woff", "font/woff"},
      {".woff2", "font/woff2"},
      {".ttf", "font/ttf"},
      {".otf", "font/otf"},
      {".wasm", "application/wasm"},
      {".mp3", "audio/mpeg"},
      {".wav", "audio/wav"},
      {".ogg", "audio/ogg"},
      {".mp4", "video/mp4"},
      {".webm", "video/webm"},
  };
  // Looking only at the last element keeps a dot in a folder name from counting: "a.b/readme" has
  // no extension, while "x/LOGO.PNG" gives ".png".
  auto slash = path.rfind('/');
  std::string_view last = slash == std::string_view::npos ? path : path.substr(slash + 1);
  auto dot = last.rfind('.');
  if (dot == std::string_view::npos) return "application/octet-stream";
  std::string ext(last.substr(dot));
  for (auto& c : ext) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  auto it = types.find(ext);
  return it == types.end() ? "application/octet-stream" : it->second;
}

FileHandler pageFiles(const EmbeddedTree& files) {
  // ETags are computed on first use and kept: the files never change while we run.
  struct Tags {
    std::mutex mu;
    std::map<std::string, std::string, std::less<>> byPath;
  };
  // Shared by all copies of the returned handler, so they use one cache and one mutex. The tree is
  // captured by reference and must outlive them.
  auto tags = std::make_shared<Tags>();
  return [&files, tags](const FileRequest& req, FileResponse& res) {
    if (req.method != "GET" && req.method != "HEAD") {
      res.status = 405;
      res.headers.emplace_back("Allow", "GET, HEAD");
      res.body = "method not allowed\n";
      return;
    }
    // Drops the leading slash, which the path is expected to have: "/docs/" becomes
    // "docs/index.html".
    std::string rel = req.path.empty() || req.path == "/" ? "index.html" : req.path.substr(1);
    if (rel.ends_with("/")) rel += "index.html";
    auto data = files.find(rel);
    if (!data) {
      notFound(res);
      return;
    }
    std::string etag;
    {
      std::lock_guard lock(tags->mu);
      auto it = tags->byPath.find(rel);
      if (it == tags->byPath.end()) {
        it = tags->byPath.emplace(rel, "\"" + hash::sha256Hex(*data).substr(0, 32) + "\"").first;
      }
      etag = it->second;
    }
    res.headers.emplace_back("ETag", etag);
    // Revalidate every time: after an update the same address must not show old files.
    res.headers.emplace_back("Cache-Control", "no-cache");
    std::string inm = req.header("If-None-Match");
    // The stored tag includes its quotes, so the substring search also accepts a list of tags or
    // the weak form W/"..." without matching part of a longer tag.
    if (!inm.empty() && (inm == etag || inm == "*" || inm.find(etag) != std::string::npos)) {
      res.status = 304;
      res.contentType.clear();
      return;
    }
    res.status = 200;
    res.contentType = contentTypeFor(rel);
    res.body.assign(data->data(), data->size());
  };
}

}  // namespace tavik::host
