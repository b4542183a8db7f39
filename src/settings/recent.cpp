/*
 * Remembers one vault folder in a small versioned JSON file under the user configuration folder.
 * Loading treats every failure as having no recent vault, while saving reports what went wrong.
 * Both clean the path and check that it is an existing folder, since it can vanish between a save
 * and the next load.
 */
#include "settings/recent.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "core/file_io.hpp"
#include "core/json.hpp"
#include "core/path.hpp"
#include "fileio/atomic.hpp"

namespace tavik::settings {

namespace {

// The file as text; empty on any failure (the caller only cares whether it is usable).
std::optional<std::string> readSmallFile(const std::string& p) {
  // O_NONBLOCK keeps the open from waiting for a writer when the path is a FIFO; the regular-file
  // test below then turns it down.
  int fd = ::open(p.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return std::nullopt;
  struct stat st {};
  std::optional<std::string> out;
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
    if (auto data = readAll(fd)) out = std::move(*data);
  }
  ::close(fd);
  return out;
}

}  // namespace

Result<std::string> recentVaultPath(std::string_view configDir) {
  if (configDir.empty() || !path::isAbs(configDir)) return fail("invalid user config directory");
  return path::join({path::clean(configDir), "tavik", "recent.json"});
}

std::string LoadRecentVault(std::string_view configDir) {
  auto file = recentVaultPath(configDir);
  if (!file) return {};
  auto content = readSmallFile(*file);
  if (!content) return {};
  auto doc = json::parseOrdered(*content);
  if (!doc || !doc->is_object()) return {};
  int64_t version = 0;
  std::string p;
  if (!json::getField(*doc, "version", version) || !json::getField(*doc, "path", p)) return {};
  // Another version or a relative path counts as no recent vault; a relative one would depend on
  // the process's working folder.
  if (version != 1 || !path::isAbs(p)) return {};
  p = path::clean(p);
  struct stat st {};
  if (::stat(p.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return {};
  return p;
}

Status SaveRecentVault(std::string_view configDir, std::string_view vaultPath) {
  TRY_ASSIGN(std::string file, recentVaultPath(configDir));
  if (!path::isAbs(vaultPath)) return fail("vault path must be absolute");
  // stat stops at a NUL, so it would check a shorter path than the one written to the file.
  if (vaultPath.find('\0') != std::string_view::npos) return fail("path contains a NUL byte");
  std::string p = path::clean(vaultPath);
  struct stat st {};
  if (::stat(p.c_str(), &st) != 0) return fail(Error::sysPath(errno, "stat", p));
  if (!S_ISDIR(st.st_mode)) return fail("vault path is not a directory");
  // The folder has to exist before the atomic write; 0700 keeps a newly made one private to the
  // user.
  TRY_STATUS(mkdirAll(path::dir(file), 0700));
  std::string data = "{\"version\":1,\"path\":" + json::quoteString(p) + "}\n";
  return fileio::WriteFileAtomic(file, data);
}

}  // namespace tavik::settings
