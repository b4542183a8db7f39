/*
 * Installs, validates, lists and removes skins, each kept as a folder under one skins directory.
 * Install checks the archive's listing, unpacks it into a staging folder beside the installed
 * skins, validates the result and renames it into place, holding the former version as a backup
 * during the swap. ValidatePath applies the package rules without installing, and List applies
 * them to the folders already there. The work inside the skins directory goes through one opened
 * root, with names relative to it.
 */
#include "skin/install.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <ctime>

#include "core/fd.hpp"
#include "core/file_io.hpp"
#include "core/log.hpp"
#include "core/path.hpp"
#include "core/random.hpp"
#include "core/text.hpp"
#include "fileio/atomic.hpp"
#include "skin/archive.hpp"
#include "skin/filetree.hpp"
#include "zip/reader.hpp"

namespace tavik::skin {
namespace {

// One set of hooks for the whole process. An empty member means that the real operation runs, or
// for afterExtract that nothing extra happens.
testing::Hooks& currentHooks() {
  static testing::Hooks hooks;
  return hooks;
}

Error wrapped(std::string_view prefix, const Error& cause) { return Error::wrapPrefix(prefix, cause); }

// Opens the package file itself. Only an existing regular file will do: a FIFO or a
// device named like an archive must not hang or feed the reader. O_NONBLOCK keeps the
// open of a FIFO from blocking before fstat can refuse it.
Result<Fd> openPackageFile(std::string_view path) {
  const std::string p(path);
  // c_str() ends at the first NUL, so open would act on a shorter path than the one given.
  if (p.find('\0') != std::string::npos) return fail("open skin package: path contains a NUL byte");
  int f = ::open(p.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (f < 0) return fail(Error::wrapPrefix("open skin package", Error::sysPath(errno, "open", p)));
  Fd fd(f);
  struct stat st;
  // Asks the open descriptor, not the path, so the file tested is the one that will be read even
  // if the path is replaced in between.
  if (::fstat(fd.get(), &st) != 0) return fail(Error::wrapPrefix("open skin package", Error::sysPath(errno, "stat", p)));
  if (!S_ISREG(st.st_mode)) return fail("open skin package: " + p + ": not a regular file");
  return fd;
}

Result<std::vector<zip::ZipEntry>> packageEntries(int fd) {
  auto entries = readArchiveEntries(fd);
  if (!entries) return fail(wrapped("open skin package", entries.error()));
  return entries;
}

// Passes bytes on to a file and counts them.
class countingWriter {
 public:
  // Borrows the descriptor: extractFile keeps it open while writing and closes it itself.
  explicit countingWriter(int fd) : fd_(fd) {}
  Status write(const char* data, size_t n) {
    if (auto w = writeAll(fd_, std::string_view(data, n)); !w) {
      return fail(Error::sys(w.error(), "write: " + errnoText(w.error())));
    }
    // Counted only after the whole chunk has been written, so a failed write adds nothing.
    count_ += n;
    return {};
  }
  uint64_t count() const { return count_; }

 private:
  int fd_;
  uint64_t count_ = 0;
};

std::string sizeLimitMessage() {
  return "skin package exceeds the uncompressed size limit of " + std::to_string(kMaxArchiveBytes) + " bytes";
}

// Writes the current entry to `path` inside the staging folder; returns the bytes
// written. At most budget + 1 bytes are ever decompressed.
Result<uint64_t> extractFile(const vault::Root& staging, zip::ZipReader& entry, const std::string& path, uint64_t budget) {
  const std::string q = text::quote(path);
  // An archive may list "a/b.css" without listing "a", so missing parents are made here. A parent
  // of "." means the file sits at the top.
  if (const std::string parent = path::dir(path); parent != ".") {
    if (auto made = staging.mkdirAll(parent, 0755); !made) {
      return fail(wrapped("create package directory " + text::quote(parent), made.error()));
    }
  }
  // O_EXCL turns a path that already exists into an error instead of overwriting a file extracted
  // earlier.
  auto out = staging.openFile(path, O_WRONLY | O_CREAT | O_EXCL, 0644);
  if (!out) return fail(wrapped("create package entry " + q, out.error()));
  countingWriter w(out->get());
  // With 1000 bytes left the limit is 1001: an entry of 1000 bytes can be read to its end, while
  // one of 5000 is cut off at 1001 and refused below.
  const uint64_t limit = budget + 1;
  char buf[65536];
  while (w.count() < limit) {
    auto n = entry.read(buf, static_cast<size_t>(std::min<uint64_t>(sizeof buf, limit - w.count())));
    if (!n) return fail(wrapped("extract package entry " + q, n.error()));
    if (*n == 0) break;
    if (auto ok = w.write(buf, *n); !ok) return fail(wrapped("extract package entry " + q, ok.error()));
  }
  // Closed by hand because close can report a failed write, which would be lost if the descriptor
  // were closed by its destructor.
  if (out->close() != 0) {
    return fail(wrapped("extract package entry " + q, Error::sys(errno, "close: " + errnoText(errno))));
  }
  const int64_t declared = entry.size();
  if (declared < 0 || w.count() != static_cast<uint64_t>(declared)) {
    return fail("skin package entry " + q + " size mismatch: declared " + std::to_string(declared) +
                " bytes, extracted " + std::to_string(w.count()) + " bytes");
  }
  // Only an entry that declares and delivers exactly budget + 1 bytes gets this far with too much
  // data; a larger one was cut short and has failed the size comparison.
  if (w.count() > budget) return fail(sizeLimitMessage());
  return w.count();
}

// Extracts every entry into the staging folder. The names, kinds and count are checked
// again here: this pass reads the archive anew and trusts nothing from the first.
Status extractArchive(int fd, const vault::Root& skins, std::string_view stagingName) {
  auto staging = skins.openRoot(stagingName);
  if (!staging) return fail(wrapped("open staging directory", staging.error()));
  auto reader = zip::ZipReader::open(fd);
  if (!reader) return fail(wrapped("open skin package", reader.error()));
  uint64_t extracted = 0;
  size_t count = 0;
  for (;;) {
    auto more = (*reader)->next();
    if (!more) return fail(wrapped("read skin package", more.error()));
    if (!*more) break;
    // Folder entries count towards the limit too, as they do in validateArchive.
    if (++count > kMaxArchiveEntries) {
      return fail("skin package exceeds the entry limit of " + std::to_string(kMaxArchiveEntries));
    }
    TRY_ASSIGN(std::string path, archiveName((*reader)->name()));
    if ((*reader)->isDir()) {
      if (auto made = (*staging)->mkdirAll(path, 0755); !made) {
        return fail(wrapped("create package directory " + text::quote(path), made.error()));
      }
      continue;
    }
    if (!(*reader)->isRegular()) {
      return fail("skin package entry " + text::quote((*reader)->name()) + " is not a regular file");
    }
    // Each file gets what is left of the package limit. extractFile never returns more than its
    // budget, so extracted stays within the limit and the subtraction cannot wrap.
    TRY_ASSIGN(uint64_t n, extractFile(**staging, **reader, path, kMaxArchiveBytes - extracted));
    extracted += n;
    // Runs after each extracted file, not after folders; an error from the hook ends the
    // extraction.
    if (const auto& hook = currentHooks().afterExtract) TRY_STATUS(hook(path));
  }
  return {};
}

// The renames of the swap all pass through here, so a hook can make a chosen step fail. The real
// call does not replace, so the destination name must be free.
Status swapRename(const vault::Root& skins, std::string_view from, std::string_view to) {
  if (const auto& hook = currentHooks().rename) return hook(skins, from, to);
  return skins.renameNoReplace(from, to);
}

Result<bool> isFolder(const vault::Root& dir, const vault::DirEntry& e) {
  // The listing usually gives the kind; lstat is needed only where the file system reports it as
  // unknown. Either way a symbolic link to a folder does not count as a folder.
  if (e.type == DT_DIR) return true;
  if (e.type != DT_UNKNOWN) return false;
  TRY_ASSIGN(struct stat st, dir.lstat(e.name));
  return S_ISDIR(st.st_mode);
}

// Removes the staging folder on every way out of an install (after a successful swap
// it no longer exists, which is fine).
class StagingGuard {
 public:
  // Keeps a reference to the skins root, which must outlive the guard. Install declares the root
  // first, so it is destroyed last.
  StagingGuard(const vault::Root& skins, std::string name) : skins_(skins), name_(std::move(name)) {}
  ~StagingGuard() {
    // A destructor cannot return a status, so a failed removal is only logged.
    if (auto r = skins_.removeAll(name_); !r) logLine("remove skin staging directory: " + r.error().message());
  }
  StagingGuard(const StagingGuard&) = delete;
  StagingGuard& operator=(const StagingGuard&) = delete;

 private:
  const vault::Root& skins_;
  std::string name_;
};

Result<std::string> createStaging(const vault::Root& skins) {
  // Only a name clash leads to another try, and attempts run from 0 to 8, so at most nine names
  // are tried. mkdir fails on an existing folder, so one left by another install is never taken
  // over.
  for (int attempt = 0;; ++attempt) {
    auto suffix = random::hex(8);
    if (!suffix) return fail(wrapped("create staging directory", suffix.error()));
    // The leading dot keeps the folder out of List, because a skin id holds only a-z, 0-9 and "-".
    std::string name = ".staging-" + *suffix;
    auto made = skins.mkdir(name, 0700);
    if (made) return name;
    if (!isExist(made.error()) || attempt >= 8) return fail(wrapped("create staging directory", made.error()));
  }
}

Status setStagingPermissions(const vault::Root& skins, const std::string& name) {
  // Through a descriptor opened without following links: only our folder is changed.
  int f = ::openat(skins.fd(), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (f < 0) return fail(wrapped("set staging directory permissions", Error::sysPath(errno, "open", name)));
  Fd dir(f);
  // The folder was created with 0700 and later becomes the installed skin by a rename, so it gets
  // its final mode here. Unlike the mode given to mkdir, the one given to fchmod is not reduced by
  // the umask.
  if (::fchmod(dir.get(), 0755) != 0) {
    return fail(wrapped("set staging directory permissions", Error::sysPath(errno, "chmod", name)));
  }
  return {};
}

Status validateDirectory(std::string_view dir) {
  auto tree = FolderTree::open(dir);
  if (!tree) return fail(wrapped("open skin package", tree.error()));
  TRY_STATUS(Validate(**tree));
  TRY_ASSIGN(Manifest m, readManifest(**tree));
  // Installed skins live in a folder named after their id, so a folder checked directly must
  // follow the same rule: a folder "blue" whose manifest says "red" is refused.
  const std::string name = path::base(path::clean(dir));
  if (name != m.ID) {
    return fail("skin directory name " + text::quote(name) + " does not match manifest id " + text::quote(m.ID));
  }
  return {};
}

}  // namespace

// Takes the outcome of the config folder lookup, so a failed lookup is passed on with its cause
// instead of being handled by each caller.
Result<std::string> userSkinsDir(const Result<std::string>& configDir) {
  if (!configDir) return fail(wrapped("resolve user config directory", configDir.error()));
  if (configDir->empty()) return fail("resolve user config directory: path is empty");
  // A relative folder would move with the working folder, and the skins with it.
  if (!path::isAbs(*configDir)) return fail("resolve user config directory: path is relative");
  // "/home/u/.config" gives "/home/u/.config/tavik/skins".
  return path::join({*configDir, "tavik", "skins"});
}

Result<bool> pathExists(const vault::Root& dir, std::string_view name) {
  // lstat also finds a link whose target is gone, and such a link would still block a rename that
  // does not replace.
  auto st = dir.lstat(name);
  if (st) return true;
  if (isNotFound(st.error())) return false;
  // Other errors are passed on, since "cannot tell" must not be taken for "absent".
  return fail(st.error());
}

bool isBackupName(std::string_view name, std::string_view id) {
  constexpr std::string_view head = ".backup-";
  if (!name.starts_with(head)) return false;
  name.remove_prefix(head.size());
  if (!name.starts_with(id)) return false;
  name.remove_prefix(id.size());
  if (!name.starts_with('-')) return false;
  name.remove_prefix(1);
  // The digits-only tail separates ids that begin alike. For the id "red", ".backup-red-1234"
  // matches, but ".backup-red-dark-1234" leaves "dark-1234" and ".backup-red-2-1234" leaves
  // "2-1234", and neither is all digits.
  return !name.empty() && std::all_of(name.begin(), name.end(), [](char c) { return c >= '0' && c <= '9'; });
}

Status removeOldBackups(const vault::Root& skins, std::string_view id) {
  auto entries = skins.readDir(".");
  if (!entries) return fail(wrapped("list skin backups", entries.error()));
  for (const auto& e : *entries) {
    if (!isBackupName(e.name, id)) continue;
    auto folder = isFolder(skins, e);
    Status removed;
    if (!folder) {
      // A matching name whose kind cannot be read is reported as a failed removal, not passed
      // over.
      removed = std::unexpected(folder.error());
    } else if (!*folder) {
      // A plain file or a link with a backup name is left alone.
      continue;
    } else {
      const auto& hook = currentHooks().removeBackup;
      removed = hook ? hook(skins, e.name) : skins.removeAll(e.name);
    }
    if (!removed) return fail(wrapped("remove old skin backup " + text::quote(e.name), removed.error()));
  }
  return {};
}

Status replaceInstalled(const vault::Root& skins, std::string_view staging, std::string_view id) {
  const std::string target(id);
  // The time in whole seconds gives the digits that isBackupName looks for.
  const std::string backup = ".backup-" + target + "-" + std::to_string(static_cast<long long>(std::time(nullptr)));
  auto exists = pathExists(skins, target);
  if (!exists) return fail(wrapped("inspect skin path", exists.error()));
  if (*exists) {
    // Done before the rename: a backup made within the same second has the same name and would
    // block it. The installed version is still in place at this point.
    TRY_STATUS(removeOldBackups(skins, id));
    if (auto moved = swapRename(skins, target, backup); !moved) {
      return fail(wrapped("backup existing skin " + text::quote(id), moved.error()));
    }
  }
  if (auto moved = swapRename(skins, staging, target); !moved) {
    // Put the previous version back; if even that fails it stays under the backup name.
    if (*exists) (void)swapRename(skins, backup, target);
    return fail(wrapped("install skin " + text::quote(id), moved.error()));
  }
  // Runs for a first install as well, which clears backups left by an earlier swap that could not
  // be undone. The new skin is already in place if this step fails.
  if (auto cleaned = removeOldBackups(skins, id); !cleaned) {
    return fail(wrapped("clean skin backups " + text::quote(id), cleaned.error()));
  }
  return {};
}

Result<Info> Install(std::string_view archivePath, std::string_view skinsDir) {
  TRY_ASSIGN(Fd fd, openPackageFile(archivePath));
  TRY_ASSIGN(std::vector<zip::ZipEntry> entries, packageEntries(fd.get()));
  // The listing is checked before the disk is touched, so an archive refused here leaves neither a
  // skins directory nor a staging folder.
  TRY_STATUS(validateArchive(entries));

  const std::string dir(skinsDir);
  if (auto made = mkdirAll(dir, 0755); !made) return fail(wrapped("create skins directory", made.error()));
  auto skins = vault::Root::open(dir);
  if (!skins) return fail(wrapped("open skins directory", skins.error()));

  TRY_ASSIGN(std::string staging, createStaging(**skins));
  // Created right after the folder, so a failure in any later step removes it.
  StagingGuard guard(**skins, staging);
  TRY_STATUS(setStagingPermissions(**skins, staging));
  TRY_STATUS(extractArchive(fd.get(), **skins, staging));

  auto stagingRoot = (*skins)->openRoot(staging);
  if (!stagingRoot) return fail(wrapped("open staging directory", stagingRoot.error()));
  FolderTree tree(std::move(*stagingRoot));
  // Checks the files as they were written, while the installed version is still untouched. The id
  // used for the swap comes from this same tree.
  TRY_STATUS(Validate(tree));
  TRY_ASSIGN(Manifest m, readManifest(tree));

  TRY_STATUS(replaceInstalled(**skins, staging, m.ID));
  Info info{std::move(m), {}};
  // m has been moved from, so the id is read from info.
  info.Dir = path::join(dir, info.ID);
  return info;
}

Status ValidatePath(std::string_view p) {
  const std::string path(p);
  if (path.find('\0') != std::string::npos) return fail("open skin package: path contains a NUL byte");
  struct stat st;
  // stat follows links, so a link to a folder is validated as a folder.
  if (::stat(path.c_str(), &st) != 0) return fail(wrapped("open skin package", Error::sysPath(errno, "stat", path)));
  // A folder must also be named after its id; an archive's file name is not compared with it.
  if (S_ISDIR(st.st_mode)) return validateDirectory(path);
  TRY_ASSIGN(Fd fd, openPackageFile(path));
  TRY_ASSIGN(std::vector<zip::ZipEntry> entries, packageEntries(fd.get()));
  TRY_STATUS(validateArchive(entries));
  auto tree = ZipTree::open(fd.get());
  if (!tree) return fail(wrapped("open skin package", tree.error()));
  return Validate(**tree);
}

Result<std::vector<Info>> List(std::string_view skinsDir) {
  const std::string dir(skinsDir);
  auto skins = vault::Root::open(dir);
  if (!skins) {
    // No skins directory means that there is nothing to list, not that listing failed.
    if (isNotFound(skins.error())) return std::vector<Info>{};
    return fail(wrapped("list skins directory", skins.error()));
  }
  auto entries = (*skins)->readDir(".");
  if (!entries) return fail(wrapped("list skins directory", entries.error()));
  std::vector<Info> out;
  for (const auto& e : *entries) {
    auto folder = isFolder(**skins, e);
    // The id check also passes over staging and backup folders, whose names start with a dot.
    if (!folder || !*folder || !validSkinID(e.name)) continue;
    // One damaged skin is logged and left out, so the others can still be listed.
    auto skip = [&](const Error& err) {
      logLine("skip invalid skin directory " + text::quote(e.name) + ": " + err.message());
    };
    auto root = (*skins)->openRoot(e.name);
    if (!root) {
      skip(root.error());
      continue;
    }
    FolderTree tree(std::move(*root));
    if (auto ok = Validate(tree); !ok) {
      skip(ok.error());
      continue;
    }
    auto m = readManifest(tree);
    if (!m) {
      skip(m.error());
      continue;
    }
    Info info{std::move(*m), {}};
    info.Dir = path::join(dir, e.name);
    out.push_back(std::move(info));
  }
  std::sort(out.begin(), out.end(), [](const Info& a, const Info& b) {
    if (a.ID != b.ID) return a.ID < b.ID;
    // The folder name is not compared with the manifest id here, so two folders can carry the same
    // id; the path then settles their order.
    return a.Dir < b.Dir;
  });
  return out;
}

Status Remove(std::string_view skinsDir, std::string_view id) {
  // Checked before the id is used as a path: "..", "a/b" and ".staging-x" do not fit the pattern,
  // so only a direct child with a skin's name can be removed.
  if (!validSkinID(id)) return fail("skin id must match ^[a-z0-9-]{3,40}$");
  const std::string q = text::quote(id);
  auto skins = vault::Root::open(std::string(skinsDir));
  if (!skins) {
    // Without a skins directory the skin is already absent, which counts as success.
    if (isNotFound(skins.error())) return {};
    return fail(wrapped("remove skin " + q, skins.error()));
  }
  if (auto removed = (*skins)->removeAll(id); !removed) return fail(wrapped("remove skin " + q, removed.error()));
  return {};
}

// Resolves the skins folder first, so a failed, empty or relative config path is reported before
// any skin is touched. InstallSkin and RemoveSkin do the same.
Result<std::vector<Info>> ListUserSkins(const Result<std::string>& configDir) {
  TRY_ASSIGN(std::string dir, userSkinsDir(configDir));
  return List(dir);
}

Result<Info> InstallSkin(const Result<std::string>& configDir, std::string_view path) {
  TRY_ASSIGN(std::string dir, userSkinsDir(configDir));
  return Install(path, dir);
}

Status RemoveSkin(const Result<std::string>& configDir, std::string_view id) {
  TRY_ASSIGN(std::string dir, userSkinsDir(configDir));
  return Remove(dir, id);
}

namespace testing {

// Puts the new hooks in place and keeps the previous ones for the destructor to restore, so nested
// scopes must end in the reverse order of their creation.
ScopedHooks::ScopedHooks(Hooks hooks) : saved_(std::exchange(currentHooks(), std::move(hooks))) {}
ScopedHooks::~ScopedHooks() { currentHooks() = std::move(saved_); }

}  // namespace testing

}  // namespace tavik::skin
