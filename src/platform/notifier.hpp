#pragma once
// The file-change notifier on Linux: inotify with one watch per folder. Folders are
// registered through a descriptor the caller has already opened and checked, so the
// watch lands on that very folder even if its path is swapped for a link meanwhile.
// Watches carry a path relative to a base folder (the vault), and events come out with
// that path joined with the changed entry's name.
#include <sys/stat.h>

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/error.hpp"
#include "core/fd.hpp"

namespace tavik::platform {

// Operations an event reports (several may be set).
enum NotifyOp : uint32_t {
  OpCreate = 1u << 0,  // IN_CREATE, IN_MOVED_TO
  OpWrite = 1u << 1,   // IN_MODIFY
  OpRemove = 1u << 2,  // IN_DELETE, IN_DELETE_SELF
  OpRename = 1u << 3,  // IN_MOVED_FROM, IN_MOVE_SELF
  OpChmod = 1u << 4,   // IN_ATTRIB
};

struct NotifyEvent {
  std::string path;  // relative to the base folder; "" is the base folder itself
  uint32_t ops = 0;
};

// What one wait returns: the events read, the errors met (a queue overflow), or that
// the notifier was closed.
struct NotifyBatch {
  std::vector<NotifyEvent> events;
  std::vector<Error> errors;
  bool closed = false;
};

// Opens `rel` below `baseFd` as a folder, refusing any link on the way (the last
// element included) and any escape: O_RDONLY | O_DIRECTORY with RESOLVE_BENEATH |
// RESOLVE_NO_SYMLINKS. "" opens the base folder itself.
Result<Fd> openDirNoLinks(int baseFd, std::string_view rel);
// The file information of `rel` below `baseFd` without following any link (a link as
// the last element is described itself).
Result<struct stat> lstatNoLinks(int baseFd, std::string_view rel);

class Notifier {
 public:
  // `baseFd` (borrowed; it must outlive the notifier) is the folder that watch paths
  // are relative to; it is used to check that a watched path still names its folder.
  static Result<std::unique_ptr<Notifier>> create(int baseFd);
  ~Notifier();
  Notifier(const Notifier&) = delete;
  Notifier& operator=(const Notifier&) = delete;

  // Watches the folder open as `dirFd` under the name `path`. The watch is added on
  // "/proc/self/fd/<dirFd>", which resolves to the open folder itself rather than to
  // whatever `path` names now, and the watched object is checked to be that folder.
  // Adding a folder that is already watched (moved, then registered again) renames
  // its watch.
  Status add(int dirFd, const std::string& path);
  // Stops watching `path`. A watch the kernel already dropped (its folder vanished)
  // counts as removed.
  Status remove(const std::string& path);
  // Paths currently watched, in no particular order.
  std::vector<std::string> watched() const;

  // Blocks until events arrive or close() is called (from any thread).
  NotifyBatch wait();
  // Wakes a blocked wait() and makes every later one return closed at once. The
  // descriptors stay open until the notifier is destroyed, so a reader in another
  // thread never reads a closed (or reused) descriptor.
  Status close();
  bool closed() const;

 private:
  Notifier(Fd inotifyFd, Fd wakeFd, int baseFd);

  struct Watch {
    std::string path;
    dev_t dev;
    ino_t ino;
  };
  // Drops the watch of `path` and of every folder below it that no longer is the
  // folder it was registered as. Called with mu_ held.
  void dropMovedLocked(const std::string& path);
  void eraseLocked(int wd);

  Fd inotify_;
  Fd wake_;  // eventfd written by close()
  int baseFd_;
  mutable std::mutex mu_;
  bool closed_ = false;
  std::unordered_map<int, Watch> watches_;       // by watch descriptor
  std::unordered_map<std::string, int> byPath_;  // path -> watch descriptor
};

}  // namespace tavik::platform
