/*
 * Packs one map with its attachments into a zip package and unpacks such a package into a vault.
 * Export reads the map, collects the attachment paths it refers to, writes the zip in a temporary
 * folder and renames it into place. Import reads the whole package into memory under a size limit,
 * checks every name and attachment, then writes the attachments and finally the map. Both
 * directions use the same layout: manifest.json, map.json and files directly under assets/. Errors
 * are returned at the first failure, and temporary folders are removed by their destructor.
 */
#include "pack/pack.hpp"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>
#include <filesystem>
#include <set>

#include "assets/sniff.hpp"
#include "core/fd.hpp"
#include "core/file_io.hpp"
#include "core/json.hpp"
#include "core/path.hpp"
#include "core/text.hpp"
#include "core/timefmt.hpp"
#include "fileio/atomic.hpp"
#include "fileio/names.hpp"
#include "vault/paths.hpp"
#include "zip/reader.hpp"
#include "zip/writer.hpp"

namespace tavik::pack {

namespace {

constexpr std::string_view kManifest = "manifest.json";
constexpr std::string_view kMap = "map.json";
constexpr std::string_view kAssetsDir = "assets/";
// Central-directory records read at most; more cannot pass the size limit usefully, and
// entries beyond them are refused when the data is read.
constexpr size_t kMaxRecords = 65536;

// Gives failures to open or read a package one common prefix and hands the cause on with it.
Error wrapRead(const Error& e) { return Error::wrap("failed to read package file: " + e.message(), e); }

}  // namespace

// --- Export ---

Result<ExportMap> readExportMap(const vault::Root* root, std::string_view mapPath) {
  // The steps narrow the path in turn: a name inside the vault, then the map extension, then the
  // full map-path rule. The extension is tested before that rule so that another file type gets
  // its own message.
  TRY_ASSIGN(std::string rel, vault::RootName(mapPath));
  if (!vault::isMapExt(rel)) return fail("only " + std::string(vault::MapExt) + " files can be exported");
  // The map-path rule too: no hidden folders on the way.
  TRY_STATUS(vault::MapName(rel));
  auto bytes = root->readFile(rel);
  if (!bytes) return fail(Error::wrap("failed to read map: " + bytes.error().message(), bytes.error()));
  // Parsed only to prove that it is JSON; the package receives the original bytes, not a
  // re-serialised copy.
  if (!json::parse(*bytes)) return fail("map content is not valid JSON");
  std::string base = path::base(rel);
  std::string_view ext = path::ext(base);
  // The name is the last path element without its extension: "plans/roadmap.tavi" gives "roadmap".
  // It ends up in the manifest, where an import finds it.
  return ExportMap{base.substr(0, base.size() - ext.size()), std::move(*bytes)};
}

// Returns each referenced attachment once, in byte order, because the paths are gathered in a set.
// Null or missing fields are passed over, but a field of the wrong type fails the whole call. A
// map without a root has no attachments and is not an error.
Result<std::vector<std::string>> collectAssets(std::string_view mapBytes) {
  auto doc = json::parse(mapBytes);
  if (!doc) return fail(Error::wrap("failed to parse map: " + doc.error().message(), doc.error()));
  auto typeError = [](std::string_view what) {
    return Error("failed to parse map: json: cannot decode " + std::string(what));
  };
  std::set<std::string> found;
  if (!doc->is_object()) return fail(typeError("map: expected an object"));
  auto rootIt = doc->find("root");
  // The stack holds pointers into `doc`, which stays unchanged for the whole walk.
  if (rootIt == doc->end() || rootIt->is_null()) return std::vector<std::string>{};
  // Nodes are visited with an explicit stack: a deeply nested map cannot exhaust ours.
  std::vector<const json::Value*> stack{&*rootIt};
  while (!stack.empty()) {
    const json::Value* node = stack.back();
    stack.pop_back();
    if (node->is_null()) continue;
    if (!node->is_object()) return fail(typeError("node: expected an object"));
    if (auto data = node->find("data"); data != node->end() && !data->is_null()) {
      if (!data->is_object()) return fail(typeError("data: expected an object"));
      if (auto img = data->find("image"); img != data->end() && !img->is_null()) {
        if (!img->is_string()) return fail(typeError("image: expected a string"));
        // References that are not attachments of the vault, such as web addresses, are passed over
        // without an error.
        if (isVaultAsset(img->get_ref<const std::string&>())) found.insert(img->get<std::string>());
      }
      if (auto media = data->find("media"); media != data->end() && !media->is_null()) {
        if (!media->is_object()) return fail(typeError("media: expected an object"));
        if (auto p = media->find("path"); p != media->end() && !p->is_null()) {
          if (!p->is_string()) return fail(typeError("media.path: expected a string"));
          if (isVaultAsset(p->get_ref<const std::string&>())) found.insert(p->get<std::string>());
        }
      }
    }
    if (auto ch = node->find("children"); ch != node->end() && !ch->is_null()) {
      if (!ch->is_array()) return fail(typeError("children: expected an array"));
      // Pushed in reverse so that the first child is popped first. Nodes are thus visited in
      // document order, and with several malformed nodes the first one in the document is
      // reported.
      for (auto it = ch->rbegin(); it != ch->rend(); ++it) stack.push_back(&*it);
    }
  }
  return std::vector<std::string>(found.begin(), found.end());
}

// A loose test for what a map may refer to: under assets/, no URL scheme, and a kind that
// assets::Kind knows. It does not look at subfolders or hidden names; packableAsset adds those
// rules.
bool isVaultAsset(std::string_view s) {
  return !s.empty() && s.find("://") == std::string_view::npos && !s.starts_with("data:") &&
         s.starts_with(kAssetsDir) && !assets::Kind(s).empty();
}

// Accepts only what an import would take by name: a visible file directly in assets/, spelled
// exactly as the strict rule spells it. "assets/a.png" can pass, while "assets/sub/a.png" and
// "assets/.a.png" do not. Export leaves out the rest without an error.
bool packableAsset(std::string_view s) {
  if (!isVaultAsset(s)) return false;
  std::string_view file = s.substr(kAssetsDir.size());
  if (file.empty() || file.front() == '.' || file.find_first_of("/\\") != std::string_view::npos) return false;
  auto strict = fileio::cleanRootName(s);
  return strict && *strict == s;
}

// Writes the attachments first, because the manifest lists only those that could be read, each
// with its actual size. The caller keeps ownership of `fd` and must sync and close it.
Result<std::vector<PackedAsset>> writePackZip(int fd, const vault::Root* root, const ExportMap& map,
                                              const std::vector<std::string>& assetPaths) {
  zip::ZipWriter writer(fd);
  TRY_STATUS(writer.open());
  std::vector<PackedAsset> packed;
  for (const auto& p : assetPaths) {
    auto bytes = root->readFile(p);
    // Every read error counts as missing here, not just an absent file.
    if (!bytes) continue;  // a missing attachment is left out; the map keeps its reference
    TRY_STATUS(writer.add(p, *bytes));
    packed.push_back({p, bytes->size()});
  }
  json::Ordered manifest = json::Ordered::object();
  manifest["format"] = "tavipack";
  manifest["version"] = 1;
  manifest["name"] = map.name;
  // The clock is read in whole seconds and scaled to the nanoseconds the formatter takes.
  manifest["createdAt"] = timefmt::formatRFC3339Nano(timefmt::fromUnixNano(int64_t{::time(nullptr)} * 1'000'000'000));
  json::Ordered list = json::Ordered::array();
  for (const auto& a : packed) {
    json::Ordered item = json::Ordered::object();
    item["path"] = a.path;
    item["bytes"] = a.bytes;
    list.push_back(std::move(item));
  }
  manifest["assets"] = std::move(list);
  TRY_STATUS(writer.add(std::string(kManifest), json::dumpFile(manifest)));
  TRY_STATUS(writer.add(std::string(kMap), map.bytes));
  TRY_STATUS(writer.close());
  return packed;
}

// The destination is replaced only by the final rename, so a failure before it leaves an existing
// package as it was.
Status Export(const vault::Root* root, std::string_view mapPath, std::string_view destination) {
  if (!root || !root->isOpen()) return fail("vault is not open");
  TRY_ASSIGN(ExportMap map, readExportMap(root, mapPath));
  TRY_ASSIGN(std::vector<std::string> found, collectAssets(map.bytes));
  std::vector<std::string> assetPaths;
  for (auto& p : found) {
    if (packableAsset(p)) assetPaths.push_back(std::move(p));
  }
  std::string dest(destination);
  // c_str() would end at a NUL byte, and the package would be written under a shortened name.
  if (dest.empty() || dest.find('\0') != std::string::npos) return fail("invalid package path");
  // Built in a private folder beside the destination, so the final rename stays on one
  // file system and nobody can slip a link or a file in under a predictable name.
  TRY_ASSIGN(PrivateTempDir tmp, PrivateTempDir::create(path::dir(dest), ".tavik-export-"));
  std::string staged = tmp.path() + "/package.tavipack";
  // Declared after `tmp`, so on an early return the file is closed before its folder is removed.
  Fd f(::open(staged.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!f.valid()) return fail(Error::sysPath(errno, "open", staged));
  TRY_STATUS(writePackZip(f.get(), root, map, assetPaths));
  // The data is synced before the rename; otherwise a crash could leave the final name pointing at
  // an incomplete file.
  if (::fsync(f.get()) != 0) return fail(Error::sysPath(errno, "sync", staged));
  if (f.close() != 0) return fail(Error::sysPath(errno, "close", staged));
  if (::rename(staged.c_str(), dest.c_str()) != 0) return fail(Error::sysPath(errno, "rename", dest));
  Fd dir(::open(path::dir(dest).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  // Makes the rename itself durable. This is best effort: the package is already in place, so a
  // failure here is not reported.
  if (dir.valid()) ::fsync(dir.get());
  return {};
}

// --- Import ---

Status checkEntryName(std::string_view name) {
  if (name.empty()) return fail("package contains an empty path entry");
  if (name.find('\\') != std::string_view::npos || name.find('\0') != std::string_view::npos) {
    return fail("invalid package path: " + std::string(name));
  }
  if (name.starts_with("/") || path::hasWindowsVolume(name)) {
    return fail("absolute paths are not allowed in packages: " + std::string(name));
  }
  std::string cleaned = path::clean(name);
  if (cleaned == ".." || cleaned.starts_with("../")) {
    return fail("package path escapes the vault: " + std::string(name));
  }
  return {};
}

// Returns the cleaned path to write to, which may differ from the entry's own name. The name is
// settled first, then assets::Validate looks at the bytes.
Result<std::string> checkAssetEntry(std::string_view name, std::string_view bytes) {
  std::string cleaned = path::clean(name);
  // The min() keeps substr in range for names shorter than "assets/", which would otherwise throw.
  // `file` points into `cleaned`, so `cleaned` must not change while it is in use.
  std::string_view file = std::string_view(cleaned).substr(std::min(cleaned.size(), kAssetsDir.size()));
  bool ok = cleaned.starts_with(kAssetsDir) && !file.empty() && file.find('/') == std::string_view::npos &&
            file.front() != '.' && !assets::Kind(file).empty();
  if (ok) {
    // The strict rule of files we write: no colons, no reserved device names.
    auto strict = fileio::cleanRootName(cleaned);
    ok = strict && *strict == cleaned;
  }
  if (!ok) return fail("package entry is not an attachment: " + std::string(name));
  if (auto v = assets::Validate(file, bytes); !v) {
    return fail(Error::wrap("package attachment is invalid: " + std::string(name) + ": " + v.error().message(),
                            v.error()));
  }
  return cleaned;
}

// Works in two passes. The first takes names and declared sizes from the central directory, so an
// oversized package is refused before any data is inflated; the second reads the data and counts
// the real bytes against the same limit. Folder entries are skipped in both. Result keys are the
// names as the package spells them.
Result<std::map<std::string, std::string>> readPackEntries(int fd, uint64_t limit) {
  auto records = zip::readCentralDirectory(fd, kMaxRecords);
  if (!records) return fail(wrapRead(records.error()));
  std::set<std::string, std::less<>> checked;
  uint64_t total = 0;
  for (const auto& r : *records) {
    if (r.isDir) continue;
    TRY_STATUS(checkEntryName(r.name));
    total += r.size;
    // The second test is needed because a huge declared size could wrap `total` round to a small
    // number. As each size and each running total is held to the limit, the sum cannot pass
    // unnoticed.
    if (total > limit || r.size > limit) return fail("package exceeds size limit");
    checked.insert(r.name);
  }
  auto reader = zip::ZipReader::open(fd);
  if (!reader) return fail(wrapRead(reader.error()));
  std::map<std::string, std::string> entries;
  // What is left of the limit for all remaining entries together. With a limit of 100, an entry of
  // 60 bytes leaves 40, and a next one that grows to 41 fails.
  uint64_t allowance = limit;
  std::string buf(65536, '\0');
  for (;;) {
    auto more = (*reader)->next();
    if (!more) return fail(wrapRead(more.error()));
    if (!*more) break;
    if ((*reader)->isDir()) continue;
    const std::string name = (*reader)->name();
    // Only names the first pass has seen and checked may carry data.
    TRY_STATUS(checkEntryName(name));
    if (!checked.contains(name)) return fail("invalid package path: " + name);
    std::string data;
    for (;;) {
      auto n = (*reader)->read(buf.data(), buf.size());
      if (!n) return fail(wrapRead(n.error()));
      if (*n == 0) break;
      data.append(buf.data(), *n);
      // Stops a small entry that inflates to far more than it declared.
      if (data.size() > allowance) return fail("package exceeds size limit");
    }
    allowance -= data.size();
    // For a repeated name the last entry wins, though each copy has used up allowance.
    entries[name] = std::move(data);
  }
  return entries;
}

// A missing, unreadable or nameless manifest is no reason to refuse a package; the default name is
// used instead. The result is raw text from the package, which uniqueMapPath cuts down to a file
// name.
std::string manifestMapName(const std::map<std::string, std::string>& entries) {
  auto it = entries.find(std::string(kManifest));
  if (it == entries.end()) return std::string(DefaultMapName);
  auto doc = json::parseOrdered(it->second);
  if (!doc || !doc->is_object()) return std::string(DefaultMapName);
  std::string name;
  if (!json::getField(*doc, "name", name) || name.empty()) return std::string(DefaultMapName);
  return name;
}

// Only the last path element is kept, so the map lands at the top of the vault: "plans/roadmap"
// becomes "roadmap.tavi". If that is taken, "roadmap-1.tavi" is tried next, up to "-999". Empty
// names and those starting with a dot become the default name.
Result<std::string> uniqueMapPath(const vault::Root* root, std::string_view name) {
  std::string_view n = text::trimSpace(name);
  if (auto sep = n.find_last_of("/\\"); sep != std::string_view::npos) n = n.substr(sep + 1);
  if (n.ends_with(vault::MapExt)) n.remove_suffix(vault::MapExt.size());
  std::string base = n.empty() || n.front() == '.' ? std::string(DefaultMapName) : std::string(n);
  for (int i = 0; i < 1000; ++i) {
    std::string candidate = i == 0 ? base + ".tavi" : base + "-" + std::to_string(i) + ".tavi";
    // lstat does not follow links, so a dangling link counts as taken. So does a name whose lookup
    // fails for any reason other than not found.
    auto st = root->lstat(candidate);
    if (!st && isNotFound(st.error())) return candidate;
  }
  return fail("too many duplicate names to determine import path");
}

Result<std::string> importWithLimit(const vault::Root* root, std::string_view packagePath, uint64_t limit) {
  if (!root || !root->isOpen()) return fail("vault is not open");
  std::string p(packagePath);
  if (p.find('\0') != std::string::npos) return fail("failed to read package file: path contains a NUL byte");
  // O_NONBLOCK keeps the open from hanging on a named pipe. The type is then checked on the open
  // descriptor, so it is the file actually read that was tested.
  Fd f(::open(p.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  if (!f.valid()) return fail(wrapRead(Error::sysPath(errno, "open", p)));
  struct stat st;
  if (::fstat(f.get(), &st) != 0) return fail(wrapRead(Error::sysPath(errno, "stat", p)));
  if (!S_ISREG(st.st_mode)) return fail(wrapRead(Error("open " + p + ": not a regular file")));

  TRY_ASSIGN(auto entries, readPackEntries(f.get(), limit));
  auto mapIt = entries.find(std::string(kMap));
  if (mapIt == entries.end()) return fail("package does not contain map content");
  if (!json::parse(mapIt->second)) return fail("package map is not valid JSON");

  // Every name is settled before anything is written, so a bad one cannot leave half an
  // import behind.
  std::vector<std::pair<std::string, const std::string*>> attachments;
  for (const auto& [name, data] : entries) {
    if (name == kMap || name == kManifest) continue;
    TRY_ASSIGN(std::string cleaned, checkAssetEntry(name, data));
    attachments.emplace_back(std::move(cleaned), &data);
  }
  TRY_ASSIGN(std::string target, uniqueMapPath(root, manifestMapName(entries)));
  // Only the verdict is used; the name from the manifest has not yet met the strict rule for files
  // we write.
  TRY_STATUS(fileio::cleanMapName(target));

  for (const auto& [name, data] : attachments) {
    auto existing = root->lstat(name);
    if (existing) continue;  // the same name is kept as it is, whatever its content
    if (!isNotFound(existing.error())) return fail(existing.error());
    auto wrote = fileio::WriteFileAtomicNewRoot(root, name, *data);
    // A file that appeared since the lstat is kept too, just like one found by it.
    if (!wrote && !isExist(wrote.error())) return fail(wrote.error());
  }
  // The map goes last, so it does not appear before its attachments have been dealt with. Here an
  // existing file is an error, unlike above: the target was chosen as free, and a map created
  // there since must not be replaced.
  TRY_STATUS(fileio::WriteFileAtomicNewRoot(root, target, mapIt->second));
  return target;
}

// --- Temporary files ---

std::string tempRoot() {
  const char* t = ::getenv("TMPDIR");
  if (t && *t == '/') return t;
  return "/tmp";
}

// mkdtemp replaces the six X's in `tmpl` itself and creates the folder with access for its owner
// only. `tmpl` therefore holds the real path afterwards.
Result<PrivateTempDir> PrivateTempDir::create(std::string_view parent, std::string_view prefix) {
  std::string tmpl = std::string(parent) + "/" + std::string(prefix) + "XXXXXX";
  if (!::mkdtemp(tmpl.data())) return fail(Error::sysPath(errno, "mkdtemp", parent));
  return PrivateTempDir(tmpl);
}

// An empty path means there is nothing to remove. The error_code overload is used because a failed
// clean-up must not throw out of a destructor.
PrivateTempDir::~PrivateTempDir() {
  if (path_.empty()) return;
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

// Fails if anything already has this name, a link included. A failure after the open leaves the
// partly written file for the caller to remove.
Status writeNewFile(const std::string& path, std::string_view data) {
  Fd f(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!f.valid()) return fail(Error::sysPath(errno, "open", path));
  if (auto w = writeAll(f.get(), data); !w) return fail(Error::sysPath(w.error(), "write", path));
  if (::fsync(f.get()) != 0) return fail(Error::sysPath(errno, "sync", path));
  // Checked because some file systems report a failed write only on close.
  if (f.close() != 0) return fail(Error::sysPath(errno, "close", path));
  return {};
}

// Ignores the case of ASCII letters in `p` only, so PackExt itself must be lower case. The length
// test comes first and keeps the index within PackExt.
bool isPackExt(std::string_view p) {
  std::string_view ext = path::ext(p);
  if (ext.size() != PackExt.size()) return false;
  for (size_t i = 0; i < ext.size(); ++i) {
    char c = ext[i] >= 'A' && ext[i] <= 'Z' ? static_cast<char>(ext[i] - 'A' + 'a') : ext[i];
    if (c != PackExt[i]) return false;
  }
  return true;
}

}  // namespace tavik::pack
