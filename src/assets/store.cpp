#include "assets/store.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "assets/sniff.hpp"
#include "core/fd.hpp"
#include "core/file_io.hpp"
#include "core/hash.hpp"
#include "core/json.hpp"
#include "fileio/atomic.hpp"

namespace tavik::assets {

namespace {

std::string lowerASCII(std::string_view s) {
  std::string out(s);
  for (auto& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

std::string lastElement(std::string_view name) {
  auto sep = name.find_last_of("/\\");
  return std::string(sep == std::string_view::npos ? name : name.substr(sep + 1));
}

Error unsupported(std::string_view name) { return Error("unsupported file type: " + std::string(extOf(name))); }

// The base64 length of the largest payload plus one byte: anything longer is refused
// before a byte of it is decoded.
constexpr uint64_t kMaxEncoded = (MaxAssetBytes + 1 + 2) / 3 * 4;

}  // namespace

Result<std::string> decodeDataURL(std::string_view dataURL) {
  constexpr std::string_view marker = ";base64,";
  if (!dataURL.starts_with("data:")) return fail("invalid base64 data");
  auto m = dataURL.find(marker);
  if (m == std::string_view::npos) return fail("invalid base64 data");
  std::string_view payload = dataURL.substr(m + marker.size());
  if (payload.size() > kMaxEncoded) return fail("asset exceeds size limit");
  std::string out;
  if (!hash::base64Decode(payload, &out)) return fail("illegal base64 data");
  if (out.size() > MaxAssetBytes) return fail("asset exceeds size limit");
  return out;
}

Result<Saved> save(const vault::Root* root, std::string_view name, std::string_view content) {
  std::string rel = "assets/" + hash::sha1Hex(content).substr(0, 16) + lowerASCII(extOf(name));
  auto existing = root->lstat(rel);
  if (!existing && !isNotFound(existing.error())) return fail(existing.error());
  if (!existing) {
    // Create-only: a concurrent save of the same content may publish first, and then
    // the file there is already the right one.
    auto wrote = fileio::WriteFileAtomicNewRoot(root, rel, content);
    if (!wrote && !isExist(wrote.error())) return fail(wrote.error());
  }
  return Saved{rel, Kind(name), lastElement(name)};
}

Result<Saved> SaveBase64Root(const vault::Root* root, std::string_view name, std::string_view dataURL) {
  if (!root || !root->isOpen()) return fail("vault root is not open");
  if (Kind(name).empty()) return fail(unsupported(name));
  TRY_ASSIGN(std::string bytes, decodeDataURL(dataURL));
  TRY_STATUS(Validate(name, bytes));
  return save(root, name, bytes);
}

Result<Saved> SaveFromDiskRoot(const vault::Root* root, std::string_view path) {
  if (!root || !root->isOpen()) return fail("vault root is not open");
  if (Kind(path).empty()) return fail(unsupported(path));
  std::string p(path);
  if (p.find('\0') != std::string::npos) return fail("path contains a NUL byte");
  // Non-blocking, so that a FIFO chosen in the dialog cannot hang the binding.
  Fd f(::open(p.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  if (!f.valid()) return fail(Error::sysPath(errno, "open", p));
  struct stat st;
  if (::fstat(f.get(), &st) != 0 || !S_ISREG(st.st_mode) || static_cast<uint64_t>(st.st_size) > MaxAssetBytes) {
    return fail("invalid asset size or type");
  }
  // One byte more than allowed, so a file that grew meanwhile is refused.
  auto read = readAll(f.get(), MaxAssetBytes + 1, static_cast<size_t>(st.st_size));
  if (!read) return fail(Error::sysPath(read.error(), "read", p));
  std::string bytes = std::move(*read);
  if (bytes.size() > MaxAssetBytes) return fail("asset exceeds size limit");
  TRY_STATUS(Validate(path, bytes));
  return save(root, path, bytes);
}

void to_json(nlohmann::ordered_json& j, const Saved& s) {
  json::Ordered o = json::Ordered::object();
  o["path"] = s.Path;
  o["kind"] = s.Kind;
  o["name"] = s.Name;
  j = std::move(o);
}

}  // namespace tavik::assets
