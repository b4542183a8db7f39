#pragma once
// Installed skins: one folder per skin, named by its id, inside the user skins folder
// (<config>/tavik/skins). Installing extracts a zip archive into a staging folder,
// validates it there and swaps it in place of an older version of the same id.
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "skin/validate.hpp"
#include "vault/root.hpp"

namespace tavik::skin {

// One installed skin: its manifest and its folder.
struct Info : Manifest {
  std::string Dir;
};

// <configDir>/tavik/skins. `configDir` is the user configuration folder as the
// application resolved it; its error, an empty or a relative value fail with
// "resolve user config directory: ...".
Result<std::string> userSkinsDir(const Result<std::string>& configDir);

// Installs the skin in the zip archive at `path` (an existing regular file).
Result<Info> Install(std::string_view path, std::string_view skinsDir);
// Validates a skin folder (whose name must be the manifest id) or zip archive.
Status ValidatePath(std::string_view path);
// The valid installed skins in byte order of their ids; invalid ones are logged and
// skipped. A missing skins folder holds no skins.
Result<std::vector<Info>> List(std::string_view skinsDir);
// Removes an installed skin; removing one that is not installed succeeds.
Status Remove(std::string_view skinsDir, std::string_view id);

// The package side of the bindings ListUserSkins, InstallSkin and RemoveSkin.
Result<std::vector<Info>> ListUserSkins(const Result<std::string>& configDir);
Result<Info> InstallSkin(const Result<std::string>& configDir, std::string_view path);
Status RemoveSkin(const Result<std::string>& configDir, std::string_view id);

// Helpers, exposed for the tests.

// Moves the validated staging folder to `id`, keeping the previous version as a backup
// until the new one is in place and restoring it if the move fails.
Status replaceInstalled(const vault::Root& skins, std::string_view staging, std::string_view id);
// Removes the folders ".backup-<id>-<digits>" (exactly that shape: the backups of
// "abc" are never confused with those of "abc-def").
Status removeOldBackups(const vault::Root& skins, std::string_view id);
bool isBackupName(std::string_view name, std::string_view id);
// Whether `name` exists inside `dir` (links are not followed).
Result<bool> pathExists(const vault::Root& dir, std::string_view name);

namespace testing {

// Replacements for steps of an install, so tests can fail one midway. Empty members
// use the real operations.
struct Hooks {
  // A rename inside the skins folder during the swap (the names are single elements).
  std::function<Status(const vault::Root& skins, std::string_view from, std::string_view to)> rename;
  // The removal of one backup folder.
  std::function<Status(const vault::Root& skins, std::string_view name)> removeBackup;
  // Called after each extracted file with its package path.
  std::function<Status(std::string_view path)> afterExtract;
};

// Installs hooks for its lifetime and restores the previous ones afterwards.
class ScopedHooks {
 public:
  explicit ScopedHooks(Hooks hooks);
  ~ScopedHooks();
  ScopedHooks(const ScopedHooks&) = delete;
  ScopedHooks& operator=(const ScopedHooks&) = delete;

 private:
  Hooks saved_;
};

}  // namespace testing

}  // namespace tavik::skin
