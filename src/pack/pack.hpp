#pragma once
// Share packages (.tavipack): one map and the attachments it shows, in a zip archive,
// so that it can be handed to another user and imported into any vault. Import never
// overwrites an existing map or attachment.
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "vault/root.hpp"

namespace tavik::pack {

// Entry data an import reads at most, by declared size and by bytes read.
inline constexpr uint64_t ImportLimit = 536870912;
// The largest package the byte-moving bindings carry.
inline constexpr uint64_t BytesLimit = 104857600;
// The extension of share packages.
inline constexpr std::string_view PackExt = ".tavipack";
// True when the last element of `path` ends with ".tavipack" in any letter case.
bool isPackExt(std::string_view path);

// The map's name when the package gives none usable.
inline constexpr std::string_view DefaultMapName = "导入的导图";

// Writes the package of the map at `mapPath` (read through `root`) to `destination`.
// The package is built in a private folder beside the destination and renamed over
// it only when complete.
Status Export(const vault::Root* root, std::string_view mapPath, std::string_view destination);
// Imports the package file at `packagePath` into the top of the vault; the new map's
// vault-relative path.
Result<std::string> importWithLimit(const vault::Root* root, std::string_view packagePath, uint64_t limit);

// Helpers, exposed for the tests.

struct ExportMap {
  std::string name;   // the map file's name without its extension
  std::string bytes;  // the map file exactly as stored
};
Result<ExportMap> readExportMap(const vault::Root* root, std::string_view mapPath);
// The attachment paths the map's nodes show, without repeats, in byte order.
Result<std::vector<std::string>> collectAssets(std::string_view mapBytes);
bool isVaultAsset(std::string_view s);
// Only attachments an import accepts are packed: "assets/" and one non-hidden file
// name that the strict file-name rule keeps as it is.
bool packableAsset(std::string_view s);
struct PackedAsset {
  std::string path;
  uint64_t bytes = 0;
};
// Writes the zip to `fd`: the attachments (read through `root`; missing ones are left
// out), manifest.json and map.json. Returns the attachments packed.
Result<std::vector<PackedAsset>> writePackZip(int fd, const vault::Root* root, const ExportMap& map,
                                              const std::vector<std::string>& assets);

Status checkEntryName(std::string_view name);
// The cleaned attachment path of an entry, after its content was validated.
Result<std::string> checkAssetEntry(std::string_view name, std::string_view bytes);
// The entries' data by name (a later entry of a name replaces an earlier one).
Result<std::map<std::string, std::string>> readPackEntries(int fd, uint64_t limit);
std::string manifestMapName(const std::map<std::string, std::string>& entries);
Result<std::string> uniqueMapPath(const vault::Root* root, std::string_view name);

// A private folder (0700) made inside `parent` for temporary files; removed with
// everything in it when the object goes.
class PrivateTempDir {
 public:
  static Result<PrivateTempDir> create(std::string_view parent, std::string_view prefix);
  PrivateTempDir(PrivateTempDir&& o) noexcept : path_(std::move(o.path_)) { o.path_.clear(); }
  PrivateTempDir& operator=(PrivateTempDir&&) = delete;
  ~PrivateTempDir();
  const std::string& path() const { return path_; }

 private:
  explicit PrivateTempDir(std::string p) : path_(std::move(p)) {}
  std::string path_;
};

// The system's temporary folder ($TMPDIR or /tmp).
std::string tempRoot();
// Creates `path` exclusively (never through a link), mode 0600, writes and flushes it.
Status writeNewFile(const std::string& path, std::string_view data);

}  // namespace tavik::pack
