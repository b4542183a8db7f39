// Staging a downloaded snapshot and planning the restore: nothing visible in the
// vault changes in this file.
#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <map>

#include "cloud/restore_internal.hpp"
#include "core/path.hpp"
#include "core/text.hpp"
#include "core/timefmt.hpp"
#include "fileio/atomic.hpp"
#include "vault/document.hpp"
#include "vault/paths.hpp"

namespace tavik::cloud {

namespace detail {

// O_EXCL turns an existing name into an error, so nothing is overwritten. On a failed write or
// close the partial file is removed again, and a removal that fails too is ignored in favour of
// the first error.
Status writeNewFile(const vault::Root& root, std::string_view name, std::string_view data) {
  std::string parent = path::dir(name);
  if (parent != ".") TRY_STATUS(root.mkdirAll(parent, 0755));
  TRY_ASSIGN(Fd f, root.openFile(name, O_WRONLY | O_CREAT | O_EXCL, 0600));
  size_t done = 0;
  while (done < data.size()) {
    // A write may take fewer bytes than offered: of 100 bytes the first call may take 60, then
    // done is 60 and the next call offers the last 40.
    ssize_t n = ::write(f.get(), data.data() + done, data.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      // errno is saved first, because closing and removing the file can overwrite it.
      int e = errno;
      f.reset();
      (void)root.remove(name);
      return fail(Error::sysPath(e, "write", name));
    }
    done += static_cast<size_t>(n);
  }
  // Some file systems report a failed write only at close, so success is not returned before this
  // check.
  if (f.close() != 0) {
    int e = errno;
    (void)root.remove(name);
    return fail(Error::sysPath(e, "close", name));
  }
  return {};
}

Status syncVault(const vault::Root& root) {
  // The handle is an O_PATH descriptor, which syncfs refuses: open the folder itself.
  TRY_ASSIGN(Fd dir, root.openFile(".", O_RDONLY | O_DIRECTORY));
  if (::syncfs(dir.get()) != 0) return fail(Error::sysPath(errno, "sync", root.name()));
  return {};
}

namespace {

// Depth-first walk that collects regular files only. Links and special files are neither followed
// nor listed, so they never become deletions. One unreadable folder fails the whole walk, since a
// partial list would give an incomplete plan.
Status walkVisible(const vault::Root& root, const std::string& dir, std::vector<VisibleFile>& out) {
  auto entries = root.readDir(dir);
  if (!entries) {
    return fail(Error::wrap("cannot enumerate " + text::quote(dir) + " to compute deletions: " +
                                entries.error().message(),
                            entries.error()));
  }
  // The listing order of a folder is not fixed; sorting makes the walk repeatable.
  std::sort(entries->begin(), entries->end(), [](const auto& a, const auto& b) { return a.name < b.name; });
  for (const auto& e : *entries) {
    // Dot names are skipped at every level, which keeps .tavik with its staging and backup folders
    // out of the plan. entryName refuses hidden segments in turn, so a restore neither writes nor
    // deletes hidden files as snapshot content.
    if (e.name.front() == '.') continue;
    std::string p = dir == "." ? e.name : dir + "/" + e.name;
    auto st = root.lstat(p);
    if (!st) return fail(st.error());
    if (S_ISDIR(st->st_mode)) {
      TRY_STATUS(walkVisible(root, p, out));
    } else if (S_ISREG(st->st_mode)) {
      out.push_back({p, st->st_dev, st->st_ino});
    }
  }
  return {};
}

}  // namespace

Result<std::vector<VisibleFile>> listVisibleFiles(const vault::Root& root) {
  std::vector<VisibleFile> out;
  TRY_STATUS(walkVisible(root, ".", out));
  return out;
}

}  // namespace detail

using namespace detail;

// On success the staged file stays in place and its vault-relative name is returned; it is for the
// caller to hand that name to RemoveStaged later.
Result<std::string> StageDownload(const vault::Root* root, const std::function<Status(const ChunkWriter&)>& fill) {
  if (!root) return fail("vault root is not open");
  // Checked before mkdirAll, so a link standing in for one of these folders is refused before
  // anything is created beneath it.
  TRY_STATUS(validateRestoreDirectory(*root, kIncomingDir));
  TRY_STATUS(root->mkdirAll(kIncomingDir, 0755));
  const int64_t ms = timefmt::unixMilli(timefmt::now());
  // Only a name that already exists leads to another try. With ms = 1000 the candidates run from
  // 1000.tar.gz to 1007.tar.gz; any other open error ends the search at once.
  for (int i = 0; i < 8; ++i) {
    std::string name = std::string(kIncomingDir) + "/" + std::to_string(ms + i) + ".tar.gz";
    auto f = root->openFile(name, O_WRONLY | O_CREAT | O_EXCL, 0600);
    if (!f) {
      if (isExist(f.error())) continue;
      return fail(f.error());
    }
    int fd = f->get();
    // The writer refers to fd and name of this loop pass, so fill must not keep it for use after
    // returning.
    ChunkWriter write = [&](std::string_view chunk) -> Status {
      while (!chunk.empty()) {
        ssize_t n = ::write(fd, chunk.data(), chunk.size());
        if (n < 0) {
          if (errno == EINTR) continue;
          return fail(Error::sysPath(errno, "write", name));
        }
        chunk.remove_prefix(static_cast<size_t>(n));
      }
      return {};
    };
    Status filled = fill(write);
    int closed = f->close();
    // Read directly after close, before RemoveStaged can change errno; it has a meaning only when
    // closed is not 0.
    int closeErr = errno;
    if (!filled || closed != 0) {
      // Nothing of a failed download stays behind, not even the emptied folder.
      RemoveStaged(root, name);
      // When both failed, the error of fill wins, as it came first.
      if (!filled) return fail(std::move(filled).error());
      return fail(Error::sysPath(closeErr, "close", name));
    }
    return name;
  }
  return fail("failed to create a unique download staging file");
}

// Best effort: failures are dropped. The file goes only if its path passes the target check, and
// the shared folder goes only when empty, so another download staged there survives.
void RemoveStaged(const vault::Root* root, std::string_view staged) {
  if (!root || staged.empty()) return;
  if (validateSnapshotTargetsExcept(*root, {std::string(staged)}, {})) (void)root->remove(staged);
  (void)removeValidatedDir(*root, kIncomingDir);
}

namespace {

// Owns the libarchive handle. It is passed by reference, because a copy would free the same handle
// twice.
struct ArchiveReader {
  struct archive* a = archive_read_new();
  ~ArchiveReader() { archive_read_free(a); }
  std::string error() const {
    const char* m = archive_error_string(a);
    return m ? m : "unknown archive error";
  }
};

// The names are cleaned and sorted. unpackVault later adds the hash of the state file to
// afterHashes, so that map can hold a key that is not in names.
struct Staged {
  std::vector<std::string> names;
  std::map<std::string, std::string> afterHashes;
};

// Reads each entry whole into memory, checks it, and only then writes it below the staging folder.
// A failure leaves the earlier entries on disk; the Cleanup object in unpackVault removes them.
Result<Staged> stageEntries(const vault::Root& root, ArchiveReader& r, const std::string& incoming, int64_t fileSize,
                            const Progress& progress) {
  // One budget for all entries: after a first entry of 500000000 bytes, 36870912 are left for the
  // rest.
  int64_t remaining = kUnpackLimit;
  Staged out;
  std::set<std::string> seen;
  struct archive_entry* e = nullptr;
  std::string data;
  for (;;) {
    int rc = archive_read_next_header(r.a, &e);
    if (rc == ARCHIVE_EOF) break;
    if (rc != ARCHIVE_OK && rc != ARCHIVE_WARN) return fail("read snapshot: " + r.error());
    const char* rawName = archive_entry_pathname(e);
    std::string raw = rawName ? rawName : "";
    // A hard link entry can carry the regular file type, so links are tested on their own. Folder
    // entries are refused too; writeNewFile creates the parents a file needs.
    if (archive_entry_filetype(e) != AE_IFREG || archive_entry_hardlink(e) != nullptr ||
        archive_entry_symlink(e) != nullptr) {
      return fail("snapshot entry " + text::quote(raw) + " is not a regular file");
    }
    TRY_ASSIGN(std::string p, entryName(raw));
    // Compared after cleaning, so two spellings that clean to the same path count as duplicates.
    if (!seen.insert(p).second) return fail("snapshot contains duplicate entry " + text::quote(raw));
    // The declared size serves only for an early refusal and the reservation. It may be unset, so
    // the limit is enforced again on the bytes actually read.
    const int64_t declared = archive_entry_size_is_set(e) ? archive_entry_size(e) : 0;
    if (declared > remaining) {
      return fail("snapshot entry " + text::quote(raw) + ": snapshot exceeds the unpack size limit");
    }
    data.clear();
    data.reserve(static_cast<size_t>(declared));
    char buf[1 << 16];
    for (;;) {
      la_ssize_t n = archive_read_data(r.a, buf, sizeof buf);
      if (n < 0) return fail("snapshot entry " + text::quote(raw) + ": " + r.error());
      if (n == 0) break;
      data.append(buf, static_cast<size_t>(n));
      // Tested after each block, so data can pass the budget by at most one 64 KiB buffer before
      // the restore fails.
      if (static_cast<int64_t>(data.size()) > remaining) {
        return fail("snapshot entry " + text::quote(raw) + ": snapshot exceeds the unpack size limit");
      }
    }
    if (vault::isMapExt(p)) {
      if (auto ok = vault::ValidateMapJSON(data); !ok) {
        return fail(Error::wrap("snapshot entry " + text::quote(raw) + ": " + ok.error().message(), ok.error()));
      }
    }
    if (auto w = writeNewFile(root, incoming + "/" + p, data); !w) {
      return fail(Error::wrap("stage snapshot entry " + text::quote(raw) + ": " + w.error().message(), w.error()));
    }
    // The hash must be stored before the next line moves p away.
    out.afterHashes[p] = contentHash(data);
    out.names.push_back(std::move(p));
    remaining -= static_cast<int64_t>(data.size());
    // Index -1 counts the bytes at the compressed end, which is what makes them comparable with
    // the file size.
    if (progress) progress(archive_filter_bytes(r.a, -1), fileSize);
  }
  std::sort(out.names.begin(), out.names.end());
  return out;
}

// Snapshot paths that name an existing visible file under another spelling (letter
// case on a case-insensitive file system).
Result<std::set<std::string>> snapshotAliases(const vault::Root& root, const std::vector<std::string>& names,
                                              const std::vector<VisibleFile>& visible) {
  std::set<std::string> literal;
  // Several paths under one key are hard links to the same file.
  std::map<std::pair<dev_t, ino_t>, std::vector<std::string>> byId;
  for (const auto& v : visible) {
    literal.insert(v.path);
    byId[{v.dev, v.ino}].push_back(v.path);
  }
  std::set<std::string> aliases;
  for (const auto& n : names) {
    if (literal.count(n)) continue;
    // The file system resolves the name here, so on a case-insensitive one "Note.md" finds an
    // existing "note.md".
    auto st = root.lstat(n);
    if (!st) {
      // Missing, or behind a link leading out: no visible file goes by this name (the
      // target check refuses the link itself).
      if (vault::isBrokenLink(st.error())) continue;
      return fail(st.error());
    }
    auto it = byId.find({st->st_dev, st->st_ino});
    if (it == byId.end()) continue;
    // With "note.md" on disk and "Note.md" in the snapshot, "note.md" becomes an alias. Without
    // it, planRestore would delete the very file the snapshot is about to write.
    if (it->second.size() == 1) {
      aliases.insert(it->second.front());
      continue;
    }
    // With hard links the inode alone does not tell which path was meant, so letter case decides.
    // Two matches are an error rather than a guess; no match means no alias.
    std::vector<std::string> folded;
    for (const auto& p : it->second) {
      if (text::equalFold(p, n)) folded.push_back(p);
    }
    if (folded.size() > 1) return fail("snapshot path " + text::quote(n) + " has ambiguous filesystem aliases");
    if (folded.size() == 1) aliases.insert(folded.front());
  }
  return aliases;
}

struct Plan {
  std::vector<std::string> deletions;
  std::string statePath;
};

// Deletions are the visible files that the snapshot names neither literally nor by alias: with a
// and b on disk and b and c in the snapshot, only a is deleted.
Result<Plan> planRestore(const vault::Root& root, const std::vector<std::string>& names, const std::string& incoming,
                         const std::optional<State>& state) {
  TRY_ASSIGN(std::vector<VisibleFile> visible, listVisibleFiles(root));
  TRY_ASSIGN(std::set<std::string> aliases, snapshotAliases(root, names, visible));
  std::set<std::string> inSnapshot(names.begin(), names.end());
  Plan plan;
  for (const auto& v : visible) {
    if (!inSnapshot.count(v.path) && !aliases.count(v.path)) plan.deletions.push_back(v.path);
  }
  // The walk sorts folder by folder, which differs from full-path order: it yields "a/x" before
  // "a.md", while as whole strings "a.md" comes first.
  std::sort(plan.deletions.begin(), plan.deletions.end());
  std::vector<std::string> targets = names;
  if (state) targets.emplace_back(kStateName);
  // A file due for deletion may stand where the snapshot needs a folder: a local file "notes" does
  // not block "notes/a.md".
  std::set<std::string> except(plan.deletions.begin(), plan.deletions.end());
  TRY_STATUS(validateSnapshotTargetsExcept(root, targets, except));
  if (!state) return plan;
  // The new state is only staged here; the live state file is not touched yet.
  TRY_STATUS(fileio::WriteFileAtomicRoot(&root, incoming + "/" + std::string(kStateName), marshalState(*state)));
  plan.statePath = std::string(kStateName);
  return plan;
}

}  // namespace

// Order matters: settle an earlier restore, check the framing, stage, plan, commit, finish. The
// descriptor stays open and remains the caller's.
Result<UnpackResult> unpackVault(const vault::Root* root, int fd, const std::optional<State>& state,
                                 const Progress& progress) {
  if (!root) return fail("vault root is not open");
  // A plan made over a half-applied earlier restore would take its leftovers for the user's files,
  // so a failed recovery stops here.
  TRY_STATUS(RecoverVault(root));

  // The whole file is checked before the first entry is read: a cut-off download must
  // fail here, not after its missing files were planned as deletions.
  struct stat fst;
  if (::fstat(fd, &fst) != 0) return fail(Error::sys(errno, "stat snapshot: " + errnoText(errno)));
  if (::lseek(fd, 0, SEEK_SET) < 0) return fail(Error::sys(errno, "seek snapshot: " + errnoText(errno)));
  TRY_STATUS(checkSnapshotFraming(fd));
  // The framing check moved the offset; libarchive must start at the first byte again.
  if (::lseek(fd, 0, SEEK_SET) < 0) return fail(Error::sys(errno, "seek snapshot: " + errnoText(errno)));

  ArchiveReader r;
  archive_read_support_filter_gzip(r.a);
  archive_read_support_format_tar(r.a);
  if (archive_read_open_fd(r.a, fd, 1 << 16) != ARCHIVE_OK) return fail("gzip: " + r.error());
  // libarchive would also open an uncompressed tar; this check refuses it.
  if (archive_filter_code(r.a, 0) != ARCHIVE_FILTER_GZIP) {
    return fail("gzip: invalid header");
  }

  TRY_ASSIGN(std::string stamp, newRecoveryStamp(*root));
  TRY_STATUS(validateInternalRestorePaths(*root, stamp));
  const std::string incoming = std::string(kIncomingDir) + "/" + stamp;
  const std::string backup = std::string(kBackupDir) + "/" + stamp;
  // Runs on every return from here on, success included. It holds references, so it must stay
  // declared after incoming. The backup folder is not its concern.
  struct Cleanup {
    const vault::Root& root;
    const std::string& incoming;
    ~Cleanup() {
      removeRestoreTree(root, incoming);
      (void)removeValidatedDir(root, kIncomingDir);
    }
  } cleanup{*root, incoming};

  TRY_ASSIGN(Staged staged, stageEntries(*root, r, incoming, fst.st_size, progress));
  TRY_STATUS(restorePoint("staged"));
  TRY_ASSIGN(Plan plan, planRestore(*root, staged.names, incoming, state));
  if (!plan.statePath.empty()) {
    // Hashed from the staged copy but stored under the final name, like the hashes of the entries.
    TRY_ASSIGN(FileHash h, regularFileHash(*root, incoming + "/" + plan.statePath));
    staged.afterHashes[plan.statePath] = h.hash;
  }
  TRY_STATUS(restorePoint("planned"));
  TRY_ASSIGN(UnpackResult result,
             commitEntries(*root, staged.names, plan.deletions, incoming, backup, plan.statePath, staged.afterHashes));
  finishRestore(*root, incoming, backup, plan.statePath);
  return result;
}

}  // namespace tavik::cloud
