#pragma once
// Atomic file writing: a reader, a crash or a power cut sees either the old content or
// the complete new content. Data goes to a temporary file next to the target (same
// folder, so the final rename or link never crosses a volume), is flushed, and is then
// published by a rename (replacing) or a hard link (never replacing).
#include <sys/types.h>

#include <chrono>
#include <functional>
#include <string>
#include <string_view>

#include "core/error.hpp"
#include "vault/root.hpp"

namespace tavik::fileio {

// Replaces (or creates) `name` inside `root`. Missing parent folders are created
// (0755); a new file gets 0600, a replaced regular file keeps its permission bits.
Status WriteFileAtomicRoot(const vault::Root* root, std::string_view name, std::string_view data);
// Creates `name` inside `root`; an existing target fails with the file-exists error
// (isExist) and nothing is changed.
Status WriteFileAtomicNewRoot(const vault::Root* root, std::string_view name, std::string_view data);
// Replaces (or creates) an ordinary path outside any vault handle.
Status WriteFileAtomic(std::string_view path, std::string_view data);
// Flushes a folder inside `root` to the disk (after renames that must survive a crash).
Status SyncDirRoot(const vault::Root* root, std::string_view name);

// Internals, exposed for the tests.

// The folder a file is published in, and the target's last element.
struct PublishParent {
  vault::RootPtr dir;
  std::string target;
};
Result<PublishParent> openPublishParent(const vault::Root* root, std::string_view name);
// Creates a temporary file in `dir`, writes and flushes `data`, closes it; returns its
// name. On failure the file is removed and the error combines every failure met.
Result<std::string> stageTemporaryFile(const vault::Root& dir, std::string_view data);
// Publishes `temp` as `target` without replacing anything, then removes `temp`.
Status publishTemporaryFile(const vault::Root& dir, const std::string& temp, const std::string& target,
                            std::string_view data);
// The fallback when the file system cannot make hard links: exclusive creation.
Status writeExclusive(const vault::Root& dir, std::string_view target, std::string_view data);
// Calls `rename`; retries after 50, 100 and 200 ms while the error is retryable.
Status retryRename(const std::function<Status()>& rename);
// Rename failures worth another try: the target is briefly busy.
bool platformRenameRetryable(const Error& e);
// Link failures meaning "this file system cannot make hard links".
bool linkUnsupported(const Error& e);

namespace testing {

// Replacements for the operations and predicates above, so that tests reach the retry
// and fallback paths without a special file system. Empty members use the real ones.
struct Hooks {
  // Rename inside a folder handle (WriteFileAtomicRoot).
  std::function<Status(const vault::Root& dir, std::string_view from, std::string_view to)> renameAt;
  // Rename between ordinary paths (WriteFileAtomic).
  std::function<Status(const std::string& from, const std::string& to)> renamePath;
  // Hard link inside a folder handle (WriteFileAtomicNewRoot).
  std::function<Status(const vault::Root& dir, std::string_view existing, std::string_view newName)> linkAt;
  std::function<bool(const Error&)> renameRetryable;
  std::function<bool(const Error&)> linkUnsupported;
  // The wait between rename attempts.
  std::function<void(std::chrono::milliseconds)> sleep;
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

}  // namespace tavik::fileio
