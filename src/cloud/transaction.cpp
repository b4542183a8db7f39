// The commit of a planned restore: backups of what is replaced or deleted, the
// journal, the changes themselves, and the cleaning up afterwards.
#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "cloud/restore_internal.hpp"
#include "core/hash.hpp"
#include "core/path.hpp"
#include "core/text.hpp"

namespace tavik::cloud::detail {

namespace {

// Copies the open file `source` to `name` inside the backup folder, hashing the bytes;
// then verifies the copy by reading it back.
Result<std::string> storeBackup(const vault::Root& root, const std::string& backup, const std::string& name,
                                int source) {
  const std::string target = backup + "/" + name;
  TRY_STATUS(validateSnapshotTargetsExcept(root, {target}, {}));
  TRY_STATUS(root.mkdirAll(path::dir(target), 0755));
  // O_EXCL refuses a name that already exists, so an earlier copy is never overwritten. This
  // return comes before the clean-up lambda is in use, so a file that was there already is not
  // removed either.
  TRY_ASSIGN(Fd out, root.openFile(target, O_WRONLY | O_CREAT | O_EXCL, 0600));
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  EVP_DigestInit_ex(ctx, EVP_sha256(), nullptr);
  std::string buf(1 << 16, '\0');
  // The Error argument is built before the call, so errno is read before the clean-up can change
  // it. The partial copy is closed, then removed.
  auto failed = [&](Error e) -> std::unexpected<Error> {
    EVP_MD_CTX_free(ctx);
    out.reset();
    (void)root.remove(target);
    return fail(std::move(e));
  };
  for (;;) {
    ssize_t n = ::read(source, buf.data(), buf.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return failed(Error::sysPath(errno, "read", name));
    }
    if (n == 0) break;
    EVP_DigestUpdate(ctx, buf.data(), static_cast<size_t>(n));
    size_t done = 0;
    // write may take only part of the data: of 65536 bytes, 40000 may go first, and the loop then
    // sends the other 25536.
    while (done < static_cast<size_t>(n)) {
      ssize_t w = ::write(out.get(), buf.data() + done, static_cast<size_t>(n) - done);
      if (w < 0) {
        if (errno == EINTR) continue;
        return failed(Error::sysPath(errno, "write", target));
      }
      done += static_cast<size_t>(w);
    }
  }
  if (out.close() != 0) return failed(Error::sysPath(errno, "close", target));
  unsigned char md[32];
  unsigned int len = 0;
  EVP_DigestFinal_ex(ctx, md, &len);
  EVP_MD_CTX_free(ctx);
  std::string written = hash::toHex(md, len);
  // The read-back is compared with the hash of the bytes taken from the source. On a mismatch the
  // copy stays, and commitEntries removes the whole backup folder.
  auto again = regularFileHash(root, target);
  if (!again || !again->exists || again->hash != written) {
    return fail("backup verification failed for " + text::quote(name));
  }
  return written;
}

Result<Fd> openRegular(const vault::Root& root, const std::string& name) {
  // O_NOFOLLOW refuses a symbolic link as the last path part, and O_NONBLOCK keeps the open from
  // waiting on a FIFO. The type check uses the open descriptor, so it covers the very file that is
  // then copied.
  TRY_ASSIGN(Fd f, root.openFile(name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK));
  struct stat st;
  if (::fstat(f.get(), &st) != 0) return fail(Error::sysPath(errno, "stat", name));
  if (!S_ISREG(st.st_mode)) return fail("snapshot target " + text::quote(name) + " is not a regular file");
  return f;
}

Result<CommitStep> prepareRemoval(const vault::Root& root, const std::string& name, const std::string& backup) {
  TRY_ASSIGN(Fd f, openRegular(root, name));
  CommitStep step;
  step.Name = name;
  step.Replaced = true;
  // A deletion is also marked Replaced, which makes applyCommitStep demand that the file still
  // match its backup before removing it.
  step.Deleted = true;
  TRY_ASSIGN(step.BeforeHash, storeBackup(root, backup, name, f.get()));
  return step;
}

// Checks the parents of name from the nearest up: "a/b/c" tries "a/b", then "a". The walk ends at
// ".", so names must be relative.
bool parentIn(const std::string& name, const std::set<std::string>& except) {
  std::string d = path::dir(name);
  while (d != ".") {
    if (except.count(d)) return true;
    d = path::dir(d);
  }
  return false;
}

// nullopt: the file already holds the new bytes.
Result<std::optional<CommitStep>> prepareWrite(const vault::Root& root, const std::string& name,
                                               const std::string& afterHash, const std::string& backup,
                                               const std::set<std::string>& except) {
  CommitStep step;
  step.Name = name;
  step.AfterHash = afterHash;
  bool present = false;
  // When a parent is a file due for deletion, nothing can exist under name yet, so the lookup is
  // skipped and the file counts as new. Deleting "a" while writing "a/b" takes this path.
  if (!parentIn(name, except)) {
    TRY_ASSIGN(FileHash current, regularFileHash(root, name));
    present = current.exists;
    if (present && current.hash == afterHash) return std::optional<CommitStep>();
  }
  if (present) {
    TRY_ASSIGN(Fd f, openRegular(root, name));
    TRY_ASSIGN(step.BeforeHash, storeBackup(root, backup, name, f.get()));
    step.Replaced = true;
    return std::optional<CommitStep>(std::move(step));
  }
  std::string folder = path::dir(name);
  if (folder != ".") {
    // Finds the topmost folder that applying the step will have to create. For "a/b/c/f" with only
    // "a" on disk, CreatedDir is "a/b". A prefix that is due for deletion as a file counts as
    // missing too.
    std::string prefix;
    for (auto part : path::split(folder)) {
      if (!prefix.empty()) prefix += '/';
      prefix.append(part);
      bool gone = except.count(prefix) > 0;
      if (!gone) {
        auto st = root.lstat(prefix);
        if (!st) {
          if (!st.error().hasErrno(ENOENT) && !st.error().hasErrno(ENOTDIR)) return fail(st.error());
          gone = true;
        }
      }
      if (gone) {
        step.CreatedDir = prefix;
        break;
      }
    }
  }
  return std::optional<CommitStep>(std::move(step));
}

Result<std::vector<CommitStep>> prepareCommit(const vault::Root& root, const std::vector<std::string>& names,
                                              const std::vector<std::string>& deletions, const std::string& backup,
                                              const std::string& statePath,
                                              const std::map<std::string, std::string>& afterHashes) {
  std::set<std::string> except(deletions.begin(), deletions.end());
  std::vector<std::string> targets = names;
  targets.insert(targets.end(), deletions.begin(), deletions.end());
  if (!statePath.empty()) targets.push_back(statePath);
  TRY_STATUS(validateSnapshotTargetsExcept(root, targets, except));
  std::vector<CommitStep> steps;
  // Deletions come first so that a file gives way before a folder of the same name is made for a
  // new file.
  for (const auto& d : deletions) {
    TRY_ASSIGN(CommitStep s, prepareRemoval(root, d, backup));
    steps.push_back(std::move(s));
  }
  std::vector<std::string> writes = names;
  // The state file goes last, so it changes only after the vault files it describes.
  if (!statePath.empty()) writes.push_back(statePath);
  for (const auto& n : writes) {
    // at throws for an unknown key: afterHashes must hold each name to write and, if given, the
    // state path.
    TRY_ASSIGN(std::optional<CommitStep> s, prepareWrite(root, n, afterHashes.at(n), backup, except));
    if (s) steps.push_back(std::move(*s));
  }
  return steps;
}

Status applyCommitStep(const vault::Root& root, const std::string& incoming, const CommitStep& step) {
  auto now = regularFileHash(root, step.Name);
  if (!now) {
    return fail(Error::wrap("target " + text::quote(step.Name) + " changed after backup: " + now.error().message(),
                            now.error()));
  }
  // Catches edits made since planning: a replaced or deleted file must still match its backup, and
  // a new file's place must still be empty.
  const bool asPlanned = step.Replaced ? (now->exists && now->hash == text::toLowerASCII(step.BeforeHash))
                                       : !now->exists;
  if (!asPlanned) return fail("target " + text::quote(step.Name) + " changed after backup");
  if (step.Deleted) return root.remove(step.Name);
  std::string parent = path::dir(step.Name);
  if (parent != ".") TRY_STATUS(root.mkdirAll(parent, 0755));
  return root.rename(incoming + "/" + step.Name, step.Name);
}

Error rollbackCommit(const vault::Root& root, const std::string& backup, Error cause) {
  // Undoing relies on the journal, so this belongs after the journal is written. If recovery
  // succeeds the caller gets the original cause; otherwise the message also names the backup
  // folder, which is kept.
  auto recovered = RecoverVault(&root);
  if (recovered) return cause;
  return Error::wrap("commit failed: " + cause.message() + "; rollback stopped at recovery journal: " +
                         recovered.error().message() + "; backup kept at " + backup,
                     cause);
}

void pruneEmptiedDirs(const vault::Root& root, const std::vector<std::string>& deleted) {
  std::set<std::string> dirs;
  for (const auto& d : deleted) {
    for (std::string p = path::dir(d); p != "."; p = path::dir(p)) dirs.insert(p);
  }
  std::vector<std::string> order(dirs.begin(), dirs.end());
  // Deepest folders first, so that a parent can be empty by its turn: "a/b/c", then "a/b", then
  // "a".
  std::stable_sort(order.begin(), order.end(), [](const std::string& a, const std::string& b) {
    return std::count(a.begin(), a.end(), '/') > std::count(b.begin(), b.end(), '/');
  });
  for (const auto& d : order) {
    auto st = root.lstat(d);
    if (st && S_ISDIR(st->st_mode)) (void)root.remove(d);  // fails unless empty
  }
}

bool numericName(const std::string& s) {
  // Nineteen digits are at most 9999999999999999999, below the unsigned 64-bit limit of
  // 18446744073709551615, so stoull in pruneBackups cannot overflow.
  if (s.empty() || s.size() > 19) return false;
  return std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

void pruneBackups(const vault::Root& root) {
  if (!validateRestoreDirectory(root, kBackupDir)) return;
  auto entries = root.readDir(kBackupDir);
  if (!entries) return;
  std::vector<std::pair<unsigned long long, std::string>> numbered;
  for (const auto& e : *entries) {
    if (!numericName(e.name)) continue;
    auto st = root.lstat(std::string(kBackupDir) + "/" + e.name);
    if (!st || !S_ISDIR(st->st_mode)) continue;
    numbered.emplace_back(std::stoull(e.name), e.name);
  }
  if (numbered.size() <= static_cast<size_t>(kKeptBackups)) return;
  // Sorted as numbers, so "9" comes before "10", and the lowest go. With seven folders and a limit
  // of five, the loop would remove the first two.
  std::sort(numbered.begin(), numbered.end());
  for (size_t i = 0; i + kKeptBackups < numbered.size(); ++i) {
    removeRestoreTree(root, std::string(kBackupDir) + "/" + numbered[i].second);
  }
}

}  // namespace

// Until the journal is written, a failure only discards the backup folder, as no vault file has
// changed. From then on a failure in the steps or in removing the journal goes through
// rollbackCommit. Steps run in the order prepareCommit gave them.
Result<UnpackResult> commitEntries(const vault::Root& root, const std::vector<std::string>& names,
                                   const std::vector<std::string>& deletions, const std::string& incoming,
                                   const std::string& backup, const std::string& statePath,
                                   const std::map<std::string, std::string>& afterHashes) {
  auto prepared = prepareCommit(root, names, deletions, backup, statePath, afterHashes);
  if (!prepared) {
    removeRestoreTree(root, backup);
    return fail(std::move(prepared).error());
  }
  std::vector<CommitStep>& steps = *prepared;
  if (steps.empty()) {
    removeRestoreTree(root, backup);
    (void)removeValidatedDir(root, kBackupDir);
    return UnpackResult{};
  }
  // Staged files and backups reach the disk before the journal names them.
  auto journaled = syncVault(root);
  if (journaled) journaled = restorePoint("backed up");
  if (journaled) journaled = writeRecoveryJournal(root, 1, path::base(backup), steps);
  if (!journaled) {
    removeRestoreTree(root, backup);
    (void)removeValidatedDir(root, kBackupDir);
    return fail(std::move(journaled).error());
  }
  if (auto p = restorePoint("journaled"); !p) return fail(rollbackCommit(root, backup, p.error()));
  for (size_t i = 0; i < steps.size(); ++i) {
    auto applied = applyCommitStep(root, incoming, steps[i]);
    if (applied) applied = restorePoint("applied " + std::to_string(i + 1));
    if (!applied) return fail(rollbackCommit(root, backup, applied.error()));
  }
  // The changes must reach the disk before the journal goes, or a crash in between could leave a
  // half-applied vault with no record to recover from.
  auto removed = syncVault(root);
  if (removed) removed = removeRecoveryJournal(root);
  if (!removed) return fail(rollbackCommit(root, backup, removed.error()));
  (void)restorePoint("committed");

  UnpackResult result;
  std::vector<std::string> deleted;
  for (const auto& s : steps) {
    if (s.Name == kStateName) continue;
    if (s.Deleted) {
      result.Deleted.push_back(s.Name);
      deleted.push_back(s.Name);
    } else {
      result.Written.push_back(s.Name);
    }
    // A deleted file has Replaced set as well, so it is listed under both Deleted and BackedUp.
    // BackupDir stays unset when only the state file was backed up.
    if (s.Replaced) {
      result.BackedUp.push_back(s.Name);
      result.BackupDir = backup;
    }
  }
  pruneEmptiedDirs(root, deleted);
  return result;
}

void finishRestore(const vault::Root& root, const std::string& incoming, const std::string& backup,
                   const std::string& statePath) {
  if (!statePath.empty()) {
    // The state file's backup sits in the .tavik subfolder, as kStateName does. It goes first,
    // then the folders are tried from the inside out.
    removeRestoreTree(root, backup + "/.tavik");
    (void)removeValidatedDir(root, backup);
    (void)removeValidatedDir(root, kBackupDir);
  }
  removeRestoreTree(root, incoming);
  (void)removeValidatedDir(root, kIncomingDir);
  pruneBackups(root);
}

}  // namespace tavik::cloud::detail
