#pragma once
// Spaces: named vaults kept as sub-folders of one folder the application manages.
// Names follow the Windows rules even on Linux, because spaces travel between machines
// (sync tools, backups). Deleted spaces are moved into ".trash", never removed.
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"

namespace tavik::space {

inline constexpr size_t kMaxNameLength = 64;  // characters
inline constexpr std::string_view kDefaultSpace = "default";
inline constexpr std::string_view kTrashDir = ".trash";

// The first failing naming rule, or nothing.
Status ValidateName(std::string_view name);

class Store {
 public:
  // $TAVIK_DATA_DIR (trimmed, must be absolute) itself, else <userConfigDir>/tavik/spaces.
  // `userConfigDir` is "" when the platform gave none.
  static Result<Store> Open(std::string_view userConfigDir);

  const std::string& root() const { return root_; }

  // The folder of a space; ValidateName's errors.
  Result<std::string> Path(std::string_view name) const;
  // Valid space names, sorted by lower-cased name, then by bytes; none when the folder
  // does not exist.
  Result<std::vector<std::string>> List() const;
  // Creates the space; its path.
  Result<std::string> Create(std::string_view name) const;
  // Renames a space (a change of letter case only is allowed); the new path. Never
  // replaces an existing folder.
  Result<std::string> Rename(std::string_view oldName, std::string_view newName) const;
  // Moves the space into .trash under "<name>-YYYYMMDD-hhmmss[-n]" (local time).
  Status Delete(std::string_view name) const;
  // The first space, creating "default" when there is none.
  Result<std::string> EnsureDefault() const;
  // True when `path` is a direct child of the spaces folder.
  bool Contains(std::string_view path) const;
  // "space %q already exists" when another space (other than `except`) has this name
  // without regard to letter case.
  Status checkNameFree(std::string_view name, std::string_view except) const;

 private:
  explicit Store(std::string root) : root_(std::move(root)) {}
  std::string root_;
};

namespace testing {
// Replaces the local clock of the trash stamp for its lifetime (seconds since 1970).
class ScopedStampClock {
 public:
  explicit ScopedStampClock(long long (*clock)());
  ~ScopedStampClock();
  ScopedStampClock(const ScopedStampClock&) = delete;
  ScopedStampClock& operator=(const ScopedStampClock&) = delete;

 private:
  long long (*saved_)();
};
}  // namespace testing

}  // namespace tavik::space
