// The bindings that change maps and folders: saving with conflict detection, creating
// from templates, importing, deleting to the trash, folders, and the example maps. Each
// holds mapWriteMu for its whole run, so this process's changes never interleave.
#include <sys/stat.h>

#include <nlohmann/json.hpp>

#include "app/codecs.hpp"
#include "app/errors.hpp"
#include "core/log.hpp"
#include "core/path.hpp"
#include "fileio/atomic.hpp"
#include "fileio/history.hpp"
#include "fileio/new_map.hpp"
#include "fileio/trash.hpp"
#include "settings/settings.hpp"
#include "vault/document.hpp"
#include "vault/paths.hpp"
#include "vault/showcase.hpp"
#include "vault/templates.hpp"

namespace tavik::app {

namespace {

// The original error stays wrapped inside, so callers can still match on it. A cause reading "bad
// node" becomes "bad node; save cancelled".
Error saveCancelled(const Error& cause) { return Error::wrap(cause.message() + "; save cancelled", cause); }

// A folder path from the page: a valid vault path, not the top, nothing hidden.
Result<std::string> dirName(std::string_view p) {
  TRY_ASSIGN(std::string name, vault::RootName(p));
  if (name == ".") return fail("directory path is empty");
  // Every element is tested, not just the last: "maps/.old/x" is refused because of ".old".
  for (auto element : path::split(name)) {
    if (element.starts_with('.')) return fail("directory path cannot contain hidden directories");
  }
  return name;
}

// A new map must not inherit the snapshots of an earlier map at the same path.
void clearStaleHistory(const vault::Root* root, const std::string& name) {
  // Runs after the new map has been written, so a failure is only logged; returning it would
  // report a creation that did succeed as failed.
  if (auto st = fileio::RemoveHistoryRoot(root, name); !st) {
    logLine("stale history cleanup failed for " + name + ": " + st.error().message());
  }
}

}  // namespace

// The caller must hold mapWriteMu, because reading, comparing and writing are separate steps that
// another save could otherwise come between. A null `expected` means an unchecked save, which may
// create the file; otherwise it is the text the page believes is on disk.
Status App::writeMapLocked(const vault::Root* root, std::string_view p, std::string_view content,
                           const std::string* expected) {
  // WriteMap and WriteMapChecked have already validated, but RestoreMapHistory arrives here with a
  // snapshot nobody has checked yet.
  if (auto valid = vault::ValidateMapJSON(content); !valid) return fail(saveCancelled(valid.error()));
  TRY_ASSIGN(std::string name, vault::MapName(p));
  const bool checked = expected != nullptr;

  auto current = root->readFile(name);
  // A missing file is fine for an unchecked save. Any other read error stops it, since the old
  // version could not be kept; a checked save logs the error and then fails in the next block.
  if (!current && !isNotFound(current.error())) {
    if (!checked) return fail(std::move(current).error());
    logLine("read before overwrite failed for " + name + ": " + current.error().message());
  }
  if (checked) {
    // A checked save never creates a file: the editor saves what it loaded.
    if (!current) return fail(std::move(current).error());
    // Tested before the conflict, so repeating a save that already landed succeeds. With "B" on
    // disk, expected "A" and content "B" the result is success with no write; with "C" on disk it
    // is a conflict.
    if (*current == content) return {};
    if (*current != *expected) return fail(contentConflictError());
  }
  if (current && *current != content) {
    // The unchecked form overwrites a version the user may not have seen: keep it always.
    auto snap = fileio::snapshotHistory(root, name, *current, checked);
    // Without a snapshot an unchecked save would lose the old version, so it stops. A checked save
    // goes on, because the text it replaces is exactly what the page said it had loaded.
    if (!snap) {
      if (!checked) return fail(std::move(snap).error());
      logLine("history snapshot failed for " + name + ": " + snap.error().message());
    }
  }
  return fileio::WriteFileAtomicRoot(root, name, content);
}

Status App::WriteMap(std::string p, std::string content) {
  // Checked before taking the lock, so invalid content fails without waiting for another change to
  // finish.
  if (auto valid = vault::ValidateMapJSON(content); !valid) return fail(saveCancelled(valid.error()));
  std::lock_guard write(mapWriteMu);
  TRY_ASSIGN(vault::RootPtr root, cloneVaultRoot());
  return writeMapLocked(root.get(), p, content, nullptr);
}

// The conflict test compares the whole text with what is on disk, not times or versions, so
// `expected` must be the exact content that was loaded.
Status App::WriteMapChecked(std::string p, std::string expected, std::string content) {
  if (auto valid = vault::ValidateMapJSON(content); !valid) return fail(saveCancelled(valid.error()));
  std::lock_guard write(mapWriteMu);
  TRY_ASSIGN(vault::RootPtr root, cloneVaultRoot());
  return writeMapLocked(root.get(), p, content, &expected);
}

Result<CreateResult> App::CreateMap(std::string p, std::string templateID, std::string locale) {
  std::lock_guard write(mapWriteMu);
  TRY_ASSIGN(vault::RootPtr root, cloneVaultRoot());
  TRY_ASSIGN(std::string name, vault::MapName(p));
  settings::AppSettings s = settings::LoadAppSettingsRoot(root.get());
  // A locale from the page wins over the one in the vault's settings.
  if (locale.empty()) locale = s.Locale;
  nlohmann::json config = nlohmann::json::object();
  // The theme configuration is stored as JSON text. If it does not parse or is not an object, such
  // as "[1]", the map is created with an empty object instead of failing.
  if (auto parsed = json::parse(s.Theme.Config); parsed && parsed->is_object()) config = std::move(*parsed);
  TRY_STATUS(fileio::CreateMapRootWithDefaults(root.get(), name, templateID, locale, s.Layout, s.Theme.Template,
                                              &config));
  // Only after the creation has succeeded: a failed one returns earlier and leaves the snapshots
  // at this path alone.
  clearStaleHistory(root.get(), name);
  return CreateResult{scanTreeAfterMutation(root.get()), name};
}

Result<CreateResult> App::ImportMap(std::string p, std::string content) {
  if (!vault::ValidateMapJSON(content)) return fail("content is not valid map JSON; import cancelled");
  std::lock_guard write(mapWriteMu);
  TRY_ASSIGN(vault::RootPtr root, cloneVaultRoot());
  TRY_ASSIGN(std::string name, vault::MapName(p));
  // Written before the history is cleared, so an import that fails here removes no snapshots.
  TRY_STATUS(fileio::WriteFileAtomicNewRoot(root.get(), name, content));
  clearStaleHistory(root.get(), name);
  return CreateResult{scanTreeAfterMutation(root.get()), name};
}

// Clears no snapshots itself; CreateMap and ImportMap drop leftover ones when a new map takes the
// path.
Result<DeleteResult> App::DeleteMap(std::string p) {
  std::lock_guard write(mapWriteMu);
  TRY_ASSIGN(vault::RootPtr root, cloneVaultRoot());
  TRY_STATUS(fileio::MoveToTrashRoot(root.get(), p));
  return DeleteResult{scanTreeAfterMutation(root.get())};
}

Result<CreateResult> App::CreateDir(std::string p) {
  TRY_ASSIGN(std::string name, dirName(p));
  std::lock_guard write(mapWriteMu);
  TRY_ASSIGN(vault::RootPtr root, cloneVaultRoot());
  // Missing parents are created along the way, but the last folder must be new. For "a/b/c" this
  // makes "a/b", and the plain mkdir then makes "c" or fails if it exists. A top-level name has
  // the parent "." and skips this step.
  if (std::string parent = path::dir(name); parent != ".") TRY_STATUS(root->mkdirAll(parent, 0755));
  TRY_STATUS(root->mkdir(name, 0755));
  return CreateResult{scanTreeAfterMutation(root.get()), name};
}

Result<DeleteResult> App::DeleteDir(std::string p) {
  TRY_ASSIGN(std::string name, dirName(p));
  std::lock_guard write(mapWriteMu);
  TRY_ASSIGN(vault::RootPtr root, cloneVaultRoot());
  // lstat does not follow symbolic links, so a link to a directory is refused below.
  TRY_ASSIGN(struct stat st, root->lstat(name));
  if (!S_ISDIR(st.st_mode)) return fail("path to delete is not a directory");
  TRY_ASSIGN(std::vector<vault::DirEntry> entries, root->readDir(name));
  // Only an empty folder gets past this, which is why it can be removed outright instead of going
  // through the trash.
  if (!entries.empty()) return fail("directory is not empty; delete or move its contents first");
  TRY_STATUS(root->remove(name));
  // The folder is already gone by now, so failing to remove the history kept for it is logged and
  // the deletion still counts as done.
  if (auto st2 = fileio::RemoveHistoryTreeRoot(root.get(), name); !st2) {
    logLine("history cleanup failed for directory " + name + ": " + st2.error().message());
  }
  return DeleteResult{scanTreeAfterMutation(root.get())};
}

// Not all or nothing: an unknown id or a failure midway returns an error, while examples made
// before it stay on disk. A retry then reports those as skipped. An id given twice is created once
// and skipped the second time.
Result<ShowcaseResult> App::InitShowcase(std::vector<std::string> ids) {
  if (ids.empty()) return fail("no example templates selected");
  std::lock_guard write(mapWriteMu);
  TRY_ASSIGN(vault::RootPtr root, cloneVaultRoot());
  ShowcaseResult out;
  for (const auto& id : ids) {
    const vault::Showcase* sc = vault::findShowcase(id);
    if (sc == nullptr) return fail("unknown example template: " + id);
    // Each language's examples get their own folder, named in that language.
    const std::string folder(vault::showcaseFolderFor(sc->Lang));
    // Several ids can share a language and so a folder, which makes an existing one no error.
    if (auto made = root->mkdir(folder, 0755); !made && !isExist(made.error())) {
      return fail(std::move(made).error());
    }
    TRY_ASSIGN(std::string target, vault::MapName(folder + "/" + sc->Name + ".tavi"));
    auto existing = root->lstat(target);
    if (existing) {
      out.Skipped.push_back(target);  // never overwrite what the user may have edited
      continue;
    }
    // Only a clear "not found" leads to creation; after any other error it is unknown whether
    // something is there.
    if (!isNotFound(existing.error())) return fail(std::move(existing).error());
    TRY_STATUS(fileio::CreateMapRootWithDefaults(root.get(), target, id, "", "", "", nullptr));
    out.Created.push_back(target);
  }
  out.Tree = scanTreeAfterMutation(root.get());
  return out;
}

void registerDirBindings(App& app, host::Registry& reg) {
  host::declare(reg, "WriteMap", app, &App::WriteMap);
  host::declare(reg, "WriteMapChecked", app, &App::WriteMapChecked);
  host::declare(reg, "CreateMap", app, &App::CreateMap);
  host::declare(reg, "ImportMap", app, &App::ImportMap);
  host::declare(reg, "DeleteMap", app, &App::DeleteMap);
  host::declare(reg, "CreateDir", app, &App::CreateDir);
  host::declare(reg, "DeleteDir", app, &App::DeleteDir);
  host::declare(reg, "InitShowcase", app, &App::InitShowcase);
}

}  // namespace tavik::app
