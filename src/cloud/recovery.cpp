// The restore journal and the recovery of an interrupted restore: work out from the
// file contents which steps were applied and undo exactly those from the backup.
// Recovery never completes a restore; a vault whose files match no state the journal
// allows is left untouched and blocked.
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <charconv>

#include "cloud/restore_internal.hpp"
#include "core/json.hpp"
#include "core/path.hpp"
#include "core/text.hpp"
#include "core/timefmt.hpp"
#include "fileio/atomic.hpp"

namespace tavik::cloud {

using namespace detail;

namespace {

// What one step needs to get back to its state before the restore: nothing, the backup copy
// written back, or the newly made file removed.
enum RecoveryAction : unsigned char { recoveryNone = 0, recoveryRestore = 1, recoveryRemove = 2 };

// The record of one restore. Steps stand in the order they are applied, and recovery undoes them
// from the last to the first.
struct Journal {
  int version = 0;
  std::string stamp;
  std::vector<CommitStep> steps;
};

// Upper-case digits pass too, so hashes from the journal are lower-cased before they are compared.
bool isHex64(std::string_view s) {
  if (s.size() != 64) return false;
  return std::all_of(s.begin(), s.end(), [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
  });
}

// ENOTDIR counts as missing because a parent that is now a plain file means that nothing can exist
// at the path.
bool missing(const Error& e) { return e.hasErrno(ENOENT) || e.hasErrno(ENOTDIR); }

std::string backupPath(std::string_view stamp, std::string_view name) {
  return std::string(kBackupDir) + "/" + std::string(stamp) + "/" + std::string(name);
}

// A created directory must be the file's own folder or one above it, and only a step that made a
// new file may have one. For "a/b/c.md" both "a/b" and "a" pass, while "a/x" fails; the added
// slash also keeps "a" from matching a folder named "ab".
bool validCreatedDir(const std::string& name, const std::string& createdDir, bool replaced) {
  if (replaced || createdDir == "." || createdDir.empty() || path::clean(createdDir) != createdDir) return false;
  if (createdDir.front() == '.') return false;
  std::string folder = path::dir(name);
  return folder == createdDir || folder.starts_with(createdDir + "/");
}

Status validateRecoveryStep(bool isLast, const CommitStep& s) {
  const std::string q = text::quote(s.Name);
  // The state file skips the entryName check, but it may only be the last step and never a
  // deletion.
  if (s.Name == kStateName) {
    if (s.Deleted || !isLast) return fail("sync restore journal contains an invalid state step");
  } else {
    // The name must come back from entryName unchanged, so a spelling that it would alter is
    // refused rather than corrected.
    auto n = entryName(s.Name);
    if (!n || *n != s.Name) return fail("sync restore journal contains invalid path " + q);
  }
  // A deletion needs an old file to bring back and leaves nothing behind, so it carries neither a
  // new hash nor a created directory.
  if (s.Deleted && (!s.Replaced || !s.AfterHash.empty() || !s.CreatedDir.empty())) {
    return fail("sync restore journal contains an invalid deletion for " + q);
  }
  if (!s.Deleted && !isHex64(s.AfterHash)) return fail("sync restore journal has an invalid new hash for " + q);
  if (s.Replaced != isHex64(s.BeforeHash)) return fail("sync restore journal has an invalid old hash for " + q);
  // The comparison above lets a malformed hash such as "abc" through when Replaced is false, since
  // both sides are then false. This line catches it.
  if (!s.Replaced && !s.BeforeHash.empty()) return fail("sync restore journal has an invalid old hash for " + q);
  if (!s.CreatedDir.empty() && !validCreatedDir(s.Name, s.CreatedDir, s.Replaced)) {
    return fail("sync restore journal has an invalid created directory for " + q);
  }
  return {};
}

Status validateRecoveryJournal(const Journal& j) {
  if (j.version != 1 || !validStamp(j.stamp)) {
    return fail("sync restore journal has an invalid version or transaction ID");
  }
  if (j.steps.empty() || j.steps.size() > kMaxSteps) return fail("sync restore journal has an invalid step count");
  // A name may occur once only: each step is judged by the file's present content, which could not
  // be matched to two steps for the same target.
  std::set<std::string> seen;
  for (size_t i = 0; i < j.steps.size(); ++i) {
    TRY_STATUS(validateRecoveryStep(i + 1 == j.steps.size(), j.steps[i]));
    if (!seen.insert(j.steps[i].Name).second) {
      return fail("sync restore journal repeats " + text::quote(j.steps[i].Name));
    }
  }
  return {};
}

std::string encodeJournal(const Journal& j) {
  json::Ordered o = json::Ordered::object();
  o["version"] = j.version;
  o["stamp"] = j.stamp;
  json::Ordered steps = json::Ordered::array();
  for (const auto& s : j.steps) {
    json::Ordered x = json::Ordered::object();
    x["name"] = s.Name;
    x["replaced"] = s.Replaced;
    if (s.Deleted) x["deleted"] = true;
    if (!s.CreatedDir.empty()) x["createdDir"] = s.CreatedDir;
    if (!s.BeforeHash.empty()) x["beforeHash"] = s.BeforeHash;
    if (!s.AfterHash.empty()) x["afterHash"] = s.AfterHash;
    steps.push_back(std::move(x));
  }
  o["steps"] = std::move(steps);
  return json::dump(o, {.indent = 2});
}

// Checks only the shape of the JSON. Absent or null steps give an empty list, which
// validateRecoveryJournal then refuses, so a decoded journal must not be used before it has passed
// that check.
Result<Journal> decodeJournal(std::string_view text) {
  TRY_ASSIGN(json::Ordered v, json::parseOrdered(text));
  if (!v.is_object()) return fail("json: cannot unmarshal " + std::string(v.type_name()) + " into the journal");
  Journal j;
  TRY_STATUS(json::getField(v, "version", j.version));
  TRY_STATUS(json::getField(v, "stamp", j.stamp));
  if (const auto* steps = json::findField(v, "steps"); steps && !steps->is_null()) {
    if (!steps->is_array()) return fail("json: cannot unmarshal " + std::string(steps->type_name()) + " into steps");
    for (const auto& x : *steps) {
      if (!x.is_object()) return fail("json: cannot unmarshal " + std::string(x.type_name()) + " into a step");
      CommitStep s;
      TRY_STATUS(json::getField(x, "name", s.Name));
      TRY_STATUS(json::getField(x, "replaced", s.Replaced));
      TRY_STATUS(json::getField(x, "deleted", s.Deleted));
      TRY_STATUS(json::getField(x, "createdDir", s.CreatedDir));
      TRY_STATUS(json::getField(x, "beforeHash", s.BeforeHash));
      TRY_STATUS(json::getField(x, "afterHash", s.AfterHash));
      j.steps.push_back(std::move(s));
    }
  }
  return j;
}

// An empty optional means that no restore is pending. A journal that exists but cannot be read or
// validated is an error, which keeps RecoverVault from taking it for a finished restore.
Result<std::optional<Journal>> readRecoveryJournal(const vault::Root& root) {
  const std::string name(kJournalName);
  if (auto safe = validateSnapshotTargetsExcept(root, {name}, {}); !safe) {
    return fail(Error::wrap("sync restore journal path is unsafe: " + safe.error().message(), safe.error()));
  }
  auto st = root.lstat(name);
  if (!st) {
    if (missing(st.error())) return std::optional<Journal>();
    return fail(st.error());
  }
  if (!S_ISREG(st->st_mode)) return fail("sync restore journal is not a regular file");
  if (st->st_size > kMaxJournalBytes) return fail("sync restore journal is too large");
  TRY_ASSIGN(std::string text, root.readFile(name));
  // The size is checked again on the bytes read, because the file may have grown since the lstat.
  if (static_cast<int64_t>(text.size()) > kMaxJournalBytes) return fail("sync restore journal is too large");
  auto j = decodeJournal(text);
  if (!j) return fail(Error::wrap("sync restore journal is corrupted: " + j.error().message(), j.error()));
  TRY_STATUS(validateRecoveryJournal(*j));
  return std::optional<Journal>(std::move(*j));
}

// Facts about the journal as a whole that a single step cannot show: the folders the restore may
// have made and the names it deletes.
struct Scope {
  std::set<std::string> createdDirs;
  std::set<std::string> deleted;
};

Scope newRecoveryScope(const Journal& j) {
  Scope s;
  for (const auto& step : j.steps) {
    if (step.Deleted) s.deleted.insert(step.Name);
    if (step.CreatedDir.empty()) continue;
    // Collects each folder from the file's own up to CreatedDir. For "a/b/c.md" with CreatedDir
    // "a" these are "a/b" and "a".
    for (std::string d = path::dir(step.Name);; d = path::dir(d)) {
      s.createdDirs.insert(d);
      if (d == step.CreatedDir || d == ".") break;
    }
  }
  return s;
}

// Tells from the present content whether a step was applied. For a replacement with old hash A and
// new hash B, A means nothing to undo, B means restore, and a third hash or a missing file is an
// error, because undoing would overwrite a change the restore did not make. The old hash is tested
// first, so a step with equal hashes needs no work.
Result<RecoveryAction> recoveryActionFor(const CommitStep& s, const FileHash& now) {
  const std::string before = text::toLowerASCII(s.BeforeHash);
  const std::string after = text::toLowerASCII(s.AfterHash);
  if (s.Deleted) {
    if (!now.exists) return recoveryRestore;
    if (now.hash == before) return recoveryNone;
  } else if (s.Replaced) {
    if (now.exists && now.hash == before) return recoveryNone;
    if (now.exists && now.hash == after) return recoveryRestore;
  } else {
    if (!now.exists) return recoveryNone;
    if (now.hash == after) return recoveryRemove;
  }
  return fail("target " + text::quote(s.Name) + " changed outside the pending restore");
}

bool isDirectory(const vault::Root& root, const std::string& p) {
  auto st = root.lstat(p);
  return st && S_ISDIR(st->st_mode);
}

Result<RecoveryAction> plannedRecoveryAction(const vault::Root& root, const Scope& scope, const CommitStep& s) {
  // A restore can delete file "a" and then create "a/b.md". Until the later step is undone, "a" is
  // a folder and cannot be hashed as a file, yet the deletion clearly took place.
  if (s.Deleted && scope.createdDirs.count(s.Name) && isDirectory(root, s.Name)) return recoveryRestore;
  if (auto safe = validateSnapshotTargetsExcept(root, {s.Name}, scope.deleted); !safe) {
    return fail(Error::wrap("recovery path for " + text::quote(s.Name) + " is unsafe: " + safe.error().message(),
                            safe.error()));
  }
  TRY_ASSIGN(FileHash now, regularFileHash(root, s.Name));
  return recoveryActionFor(s, now);
}

// Changes nothing on disk. Every step must pass before applyRecovery touches the first file, and
// the result has one action per step at the same index.
Result<std::vector<RecoveryAction>> inspectRecovery(const vault::Root& root, const Journal& j) {
  Scope scope = newRecoveryScope(j);
  std::vector<RecoveryAction> actions;
  for (const auto& s : j.steps) {
    if (s.Replaced) {
      const std::string copy = backupPath(j.stamp, s.Name);
      if (auto safe = validateSnapshotTargetsExcept(root, {copy}, {}); !safe) {
        return fail(Error::wrap("recovery path for " + text::quote(s.Name) + " is unsafe: " + safe.error().message(),
                                safe.error()));
      }
      auto h = regularFileHash(root, copy);
      // The backup is checked even if its target still has the old content, so one damaged copy
      // blocks the whole recovery before it starts.
      if (!h || !h->exists || h->hash != text::toLowerASCII(s.BeforeHash)) {
        return fail("backup for " + text::quote(s.Name) + " is missing or damaged");
      }
    }
    TRY_ASSIGN(RecoveryAction a, plannedRecoveryAction(root, scope, s));
    actions.push_back(a);
  }
  return actions;
}

// Returns true if it changed the target and false if there was nothing to undo.
Result<bool> applyRecoveryStep(const vault::Root& root, std::string_view stamp, RecoveryAction planned,
                               const Scope& scope, const CommitStep& s) {
  if (planned == recoveryNone) return false;
  const std::string q = text::quote(s.Name);
  // Time has passed since the inspection, so the target is judged again right before it is
  // changed. One that already has its old state is left alone; a different action from the planned
  // one stops the recovery.
  auto again = plannedRecoveryAction(root, scope, s);
  if (!again) return fail(Error::wrap("target " + q + " changed during recovery: " + again.error().message(), again.error()));
  if (*again == recoveryNone) return false;
  if (*again != planned) return fail("target " + q + " changed during recovery");
  if (planned == recoveryRemove) {
    auto removed = root.remove(s.Name);
    if (!removed && !missing(removed.error())) {
      return fail(Error::wrap("remove " + q + ": " + removed.error().message(), removed.error()));
    }
    return true;
  }
  auto bytes = root.readFile(backupPath(stamp, s.Name));
  // Hashing the bytes in memory ensures that what was verified is exactly what gets written, even
  // if the backup file changes afterwards.
  if (!bytes || contentHash(*bytes) != text::toLowerASCII(s.BeforeHash)) {
    return fail("backup for " + q + " changed during recovery");
  }
  // A folder made by a later step where the deleted file was goes first (it is empty
  // once the later steps are undone).
  if (isDirectory(root, s.Name)) (void)removeValidatedDir(root, s.Name);
  if (auto w = fileio::WriteFileAtomicRoot(&root, s.Name, *bytes); !w) {
    return fail(Error::wrap("restore " + q + ": " + w.error().message(), w.error()));
  }
  return true;
}

// Climbs from the file's folder to CreatedDir and stops at the first folder that is not removed.
// It relies on CreatedDir being set; with an empty one the climb would go on to the vault root.
void removeCreatedDirs(const vault::Root& root, const CommitStep& s) {
  for (std::string d = path::dir(s.Name); d != "."; d = path::dir(d)) {
    if (!removeValidatedDir(root, d)) return;
    if (d == s.CreatedDir) return;
  }
}

// Needs the actions inspectRecovery returned for this same journal, since both lists are read by
// one index.
Status applyRecovery(const vault::Root& root, const Journal& j, const std::vector<RecoveryAction>& actions) {
  Scope scope = newRecoveryScope(j);
  bool changed = false;
  // Later steps can depend on earlier ones, such as a file inside a folder that took a deleted
  // file's place, so the last is undone first. Three steps are visited as 2, 1, 0.
  for (size_t k = j.steps.size(); k-- > 0;) {
    TRY_ASSIGN(bool did, applyRecoveryStep(root, j.stamp, actions[k], scope, j.steps[k]));
    // Runs even when the step itself changed nothing, as the restore may have been interrupted
    // after making the folder and before writing the file.
    if (!j.steps[k].CreatedDir.empty()) removeCreatedDirs(root, j.steps[k]);
    changed = changed || did;
    // An error here leaves the journal in place. A later run judges the files afresh, and the
    // steps already undone come out as recoveryNone.
    TRY_STATUS(restorePoint("undone " + std::to_string(k + 1)));
  }
  if (!changed) return {};
  // After a full rollback a second inspection must find nothing left to undo; only then may the
  // caller drop the journal.
  auto again = inspectRecovery(root, j);
  if (!again) {
    return fail(Error::wrap("recovery final verification failed: " + again.error().message(), again.error()));
  }
  for (size_t k = 0; k < again->size(); ++k) {
    if ((*again)[k] != recoveryNone) {
      return fail("recovery final verification failed for " + text::quote(j.steps[k].Name));
    }
  }
  return {};
}

void cleanupRecoveryArtifacts(const vault::Root& root, std::string_view stamp) {
  removeRestoreTree(root, std::string(kIncomingDir) + "/" + std::string(stamp));
  removeRestoreTree(root, std::string(kBackupDir) + "/" + std::string(stamp));
  (void)removeValidatedDir(root, kIncomingDir);
  (void)removeValidatedDir(root, kBackupDir);
}

// Reads only the stamp, so a journal whose steps are damaged can still lead to its backup.
// Failures all give "", which callers take as no known transaction.
std::string pendingRestoreStamp(const vault::Root& root) {
  auto st = root.lstat(kJournalName);
  if (!st || !S_ISREG(st->st_mode) || st->st_size > kMaxJournalBytes) return "";
  auto text = root.readFile(kJournalName);
  if (!text) return "";
  auto v = json::parseOrdered(*text);
  if (!v || !v->is_object()) return "";
  std::string stamp;
  if (!json::getField(*v, "stamp", stamp) || !validStamp(stamp)) return "";
  return stamp;
}

// Moves the backup from "<stamp>" to "<stamp>-abandoned", a name that validStamp refuses and
// newRecoveryStamp never produces. An existing target is left as it is, and a failure does not
// stop the abandon.
void keepAbandonedBackup(const vault::Root& root, const std::string& stamp) {
  const std::string from = std::string(kBackupDir) + "/" + stamp;
  const std::string to = from + "-abandoned";
  if (!validateRestoreDirectory(root, from) || !validateRestoreDirectory(root, to)) return;
  if (!isDirectory(root, from)) return;
  auto exists = root.lstat(to);
  if (exists || !missing(exists.error())) return;
  (void)root.renameNoReplace(from, to);
}

}  // namespace

namespace detail {
// Accepts only the plain decimal form of a number from 0 to INT64_MAX, which has 19 digits. "007"
// fails because it prints back as "7". An accepted stamp has no slash or dot and so stays a single
// path segment.
bool validStamp(std::string_view s) {
  if (s.empty() || s.size() > 19) return false;
  uint64_t v = 0;
  auto [ptr, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || ptr != s.data() + s.size() || v > static_cast<uint64_t>(INT64_MAX)) return false;
  return std::to_string(v) == s;
}
}  // namespace detail

Result<std::string> newRecoveryStamp(const vault::Root& root) {
  const int64_t ms = timefmt::unixMilli(timefmt::now());
  // Tries the current millisecond and the 15 after it, so leftovers of an earlier restore are not
  // mixed with the new one. The stamp is only found free here, not reserved.
  for (int i = 0; i < 16; ++i) {
    std::string candidate = std::to_string(ms + i);
    bool taken = false;
    for (std::string_view dir : {kIncomingDir, kBackupDir}) {
      auto st = root.lstat(std::string(dir) + "/" + candidate);
      if (st) {
        taken = true;
      } else if (!missing(st.error())) {
        return fail(st.error());
      }
    }
    if (!taken) return candidate;
  }
  return fail("failed to allocate a unique restore transaction");
}

Status writeRecoveryJournal(const vault::Root& root, int version, std::string_view stamp,
                            const std::vector<CommitStep>& steps) {
  const std::string tooMany =
      "this vault has too many files to restore in one transaction (" + std::to_string(steps.size()) + " entries)";
  // Tested before the validation, which would refuse the same count with a message about an
  // invalid journal.
  if (steps.size() > kMaxSteps) return fail(tooMany);
  Journal j{version, std::string(stamp), steps};
  TRY_STATUS(validateRecoveryJournal(j));
  TRY_STATUS(validateSnapshotTargetsExcept(root, {std::string(kJournalName)}, {}));
  auto st = root.lstat(kJournalName);
  // A second journal would replace the only record of how to undo the first restore.
  if (st) return fail("a sync restore transaction is already pending");
  if (!missing(st.error())) return fail(st.error());
  std::string text = encodeJournal(j);
  if (static_cast<int64_t>(text.size()) > kMaxJournalBytes) return fail(tooMany);
  TRY_STATUS(fileio::WriteFileAtomicNewRoot(&root, kJournalName, text));
  // The new directory entry must reach the disk as well, or a crash could lose the journal. If
  // that fails, the journal is withdrawn and the caller gets the error.
  if (auto synced = fileio::SyncDirRoot(&root, ".tavik"); !synced) {
    (void)root.remove(kJournalName);
    return synced;
  }
  return {};
}

// A journal that is already gone counts as success, so the call can be repeated. The directory is
// synced after a removal so that a crash does not bring the journal back.
Status removeRecoveryJournal(const vault::Root& root) {
  auto removed = root.remove(kJournalName);
  if (removed) return fileio::SyncDirRoot(&root, ".tavik");
  auto st = root.lstat(kJournalName);
  if (!st && missing(st.error())) return {};
  return removed;
}

// Rolls a pending restore back and succeeds at once when there is none. Trouble found before the
// first change is reported as a blocked restore, trouble during the undo as a failed rollback; in
// both cases the journal stays.
Status RecoverVault(const vault::Root* root) {
  if (!root) return fail("vault root is not open");
  auto journal = readRecoveryJournal(*root);
  if (!journal) return fail(blockedRestoreError(journal.error(), ""));
  if (!*journal) return {};
  const Journal& j = **journal;
  auto actions = inspectRecovery(*root, j);
  if (!actions) return fail(blockedRestoreError(actions.error(), j.stamp));
  if (auto applied = applyRecovery(*root, j, *actions); !applied) {
    return fail(Error::wrap("sync restore rollback failed: " + applied.error().message(), applied.error()));
  }
  if (auto removed = removeRecoveryJournal(*root); !removed) {
    return fail(Error::wrap("the sync restore was rolled back but its journal " + std::string(kJournalName) +
                                " could not be removed: " + removed.error().message(),
                            removed.error()));
  }
  // The backup goes only after the journal. In the other order, a crash in between would leave a
  // journal whose backup is missing, and the next inspection would block the vault.
  cleanupRecoveryArtifacts(*root, j.stamp);
  return {};
}

// Gives up the pending restore without undoing it: the vault's files stay as they are. It does not
// validate the steps, so it also works on a journal that RecoverVault refuses.
Status AbandonRestore(const vault::Root* root) {
  if (!root) return fail("vault root is not open");
  if (auto safe = validateSnapshotTargetsExcept(*root, {std::string(kJournalName)}, {}); !safe) return safe;
  auto st = root->lstat(kJournalName);
  if (!st) {
    if (missing(st.error())) return fail("there is no pending sync restore to abandon");
    return fail(st.error());
  }
  const std::string stamp = pendingRestoreStamp(*root);
  // Once the journal is gone nothing else records which backup belonged to this restore, so the
  // copy is given its lasting name first.
  if (!stamp.empty()) keepAbandonedBackup(*root, stamp);
  if (auto removed = removeRecoveryJournal(*root); !removed) {
    return fail(Error::wrap("the pending restore journal " + std::string(kJournalName) +
                                " could not be removed: " + removed.error().message(),
                            removed.error()));
  }
  if (!stamp.empty()) removeRestoreTree(*root, std::string(kIncomingDir) + "/" + stamp);
  (void)removeValidatedDir(*root, kIncomingDir);
  return {};
}

}  // namespace tavik::cloud
