// The asset routes in front of the page's files: attachments of the open vault under
// /vault-asset/ and the files of installed skins under /skins/. Both serve read-only,
// only allow-listed types, only from inside their folder, with headers that keep the
// browser from running or re-interpreting what they send.
#include <fcntl.h>
#include <sys/stat.h>

#include <array>

#include "app/app.hpp"
#include "assets/sniff.hpp"
#include "core/file_io.hpp"
#include "core/path.hpp"
#include "host/http/static_responder.hpp"
#include "skin/validate.hpp"
#include "vault/paths.hpp"

namespace tavik::app {

namespace {

// The first bytes every attachment is sniffed on before it is served.
constexpr uint64_t kSniffPrefix = 65536;

void plain(host::FileResponse& res, int status, std::string_view text) {
  res.status = status;
  res.contentType = "text/plain; charset=utf-8";
  res.body = std::string(text) + "\n";
  // Error bodies go out as they are, whatever Range the request carried.
  res.rangesApplied = true;
}

void pageNotFound(host::FileResponse& res) { plain(res, 404, "404 page not found"); }

// The content type goes with the body (the responder sets it per answer).
void safetyHeaders(host::FileResponse& res, std::string cacheControl) {
  res.headers.emplace_back("X-Content-Type-Options", "nosniff");
  res.headers.emplace_back("Content-Security-Policy", "default-src 'none'");
  res.headers.emplace_back("Cache-Control", std::move(cacheControl));
}

Result<std::string> readHead(int fd, uint64_t n) {
  std::string buf(static_cast<size_t>(n), '\0');
  auto got = preadExactly(fd, buf.data(), buf.size(), 0);
  if (!got) return fail(Error::sys(got.error(), "read: " + errnoText(got.error())));
  buf.resize(*got);
  return buf;
}

// The bytes the sniffer needs: the first 64 KiB, and for an MP3 that opens with an ID3
// tag as far as the tag plus one frame header, so that a long tag (cover art) does not
// hide the frame that proves the type.
Result<std::string> sniffPrefix(int fd, std::string_view name, uint64_t size) {
  uint64_t want = std::min(size, kSniffPrefix);
  TRY_ASSIGN(std::string head, readHead(fd, want));
  std::string ext = std::string(assets::extOf(name));
  for (auto& c : ext) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  if (ext == ".mp3") {
    int64_t frame = assets::id3FrameOffset(head);
    if (frame > 0) {
      uint64_t need = std::min({static_cast<uint64_t>(frame) + 4, size, assets::MaxAssetBytes});
      if (need > head.size()) return readHead(fd, need);
    }
  }
  return head;
}

bool skinType(std::string_view inner, std::string* type) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 7> kTypes{{
      {".png", "image/png"},
      {".jpg", "image/jpeg"},
      {".jpeg", "image/jpeg"},
      {".webp", "image/webp"},
      {".woff2", "font/woff2"},
      {".css", "text/css; charset=utf-8"},
      {".json", "application/json; charset=utf-8"},
  }};
  std::string ext(path::ext(inner));
  for (auto& c : ext) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  for (const auto& [e, t] : kTypes) {
    if (e == ext) {
      *type = t;
      return true;
    }
  }
  return false;
}

}  // namespace

void serveVaultAsset(const vault::Root& root, std::string_view name, host::FileResponse& res,
                     const host::FileRequest& req) {
  auto opened = root.openFile(name, O_RDONLY | O_NONBLOCK);
  if (!opened) return pageNotFound(res);
  auto file = std::make_shared<const Fd>(std::move(*opened));
  struct stat st;
  if (::fstat(file->get(), &st) != 0 || !S_ISREG(st.st_mode) ||
      static_cast<uint64_t>(st.st_size) > assets::MaxAssetBytes) {
    return pageNotFound(res);
  }
  const uint64_t size = static_cast<uint64_t>(st.st_size);
  auto head = sniffPrefix(file->get(), name, size);
  if (!head) return pageNotFound(res);
  if (!assets::Validate(name, *head)) return plain(res, 403, "unsupported asset content");
  head->clear();
  head->shrink_to_fit();

  safetyHeaders(res, "private, max-age=31536000, immutable");
  host::http::StaticContent c;
  c.file = std::move(file);
  c.size = size;
  c.contentType = assets::ContentType(name);
  c.name = path::base(name);
  c.modTime = st.st_mtim.tv_sec;
  host::http::ServeContent(req, std::move(c), res);
}

host::FileHandler vaultAssetHandler(std::function<App*()> appOf) {
  return [appOf = std::move(appOf)](const host::FileRequest& req, host::FileResponse& res) {
    std::string_view rest = std::string_view(req.path).substr(host::VaultAssetPrefix.size());
    if (rest.empty()) return pageNotFound(res);
    constexpr std::string_view under = "assets/";
    std::string cleaned = path::clean(rest);
    if (!rest.starts_with(under) || !cleaned.starts_with(under)) {
      return plain(res, 403, "asset path must be under assets");
    }
    App* app = appOf();
    auto root = app ? app->cloneVaultRoot() : Result<vault::RootPtr>(fail("no vault is open"));
    if (!root) return plain(res, 404, "no vault is open");
    auto name = vault::RootName(cleaned);
    if (!name) return plain(res, 403, "invalid asset path");
    // The path rules read a backslash as a separator, so "assets/..\x" only now shows
    // where it leads: the folder is checked again on the final form.
    if (!name->starts_with(under)) return plain(res, 403, "asset path must be under assets");
    if (assets::Kind(*name).empty()) return plain(res, 403, "unsupported asset type");
    serveVaultAsset(**root, *name, res, req);
  };
}

host::FileHandler skinAssetHandler(std::function<Result<std::string>()> dirOf) {
  return [dirOf = std::move(dirOf)](const host::FileRequest& req, host::FileResponse& res) {
    auto dir = dirOf();
    if (!dir || dir->empty()) return pageNotFound(res);
    std::string_view rest = std::string_view(req.path).substr(host::SkinsPrefix.size());
    auto slash = rest.find('/');
    if (slash == std::string_view::npos) return pageNotFound(res);
    std::string_view id = rest.substr(0, slash), inner = rest.substr(slash + 1);
    std::string type;
    if (!skin::validSkinID(id) || !skin::SafePath(inner) || !skinType(inner, &type)) return pageNotFound(res);
    auto skins = vault::Root::open(*dir);
    if (!skins) return pageNotFound(res);
    // Confined to the skin's own folder: neither links nor ".." lead out of it.
    auto skinDir = (*skins)->openRoot(id);
    if (!skinDir) return pageNotFound(res);
    auto opened = (*skinDir)->openFile(inner, O_RDONLY | O_NONBLOCK);
    if (!opened) return pageNotFound(res);
    auto file = std::make_shared<const Fd>(std::move(*opened));
    struct stat st;
    if (::fstat(file->get(), &st) != 0 || !S_ISREG(st.st_mode)) return pageNotFound(res);
    safetyHeaders(res, "no-store");
    host::http::StaticContent c;
    c.file = std::move(file);
    c.size = static_cast<uint64_t>(st.st_size);
    c.contentType = type;
    c.name = path::base(inner);
    c.modTime = st.st_mtim.tv_sec;
    host::http::ServeContent(req, std::move(c), res);
  };
}

}  // namespace tavik::app
