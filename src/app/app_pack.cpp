// The share-package bindings: export and import through native dialogs on the desktop,
// and as bytes for the browser page of `tavik serve`.
#include <sys/stat.h>

#include <fstream>

#include "app/codecs.hpp"
#include "core/path.hpp"
#include "pack/pack.hpp"

namespace tavik::app {

namespace {

host::FileFilter packFilter() { return {"tavik share package", "*.tavipack"}; }

// Whole megabytes, rounded down: 2621440 bytes reads as 2 MB.
Error overLimit(uint64_t size) {
  return Error("share package is " + std::to_string(size / 1048576) + " MB, over the " +
               std::to_string(pack::BytesLimit / 1048576) + " MB limit");
}

}  // namespace

// The root is cloned before the dialog opens, so the export reads from the vault that was open
// when the call began. It takes no write lock, as it changes no map.
Result<std::string> App::ExportPack(std::string mapPath) {
  TRY_ASSIGN(vault::RootPtr root, cloneVaultRoot());
  if (mapPath.empty()) return fail("Open a map first");
  std::string_view base = mapPath;
  // Accepts both separators, then drops the five characters of ".tavi": "work/q1.tavi" suggests
  // "q1" plus the package extension.
  if (auto sep = base.find_last_of("/\\"); sep != std::string_view::npos) base = base.substr(sep + 1);
  if (base.ends_with(".tavi")) base.remove_suffix(5);
  host::DialogOptions o;
  o.title = "Export share package";
  o.defaultFilename = std::string(base) + std::string(pack::PackExt);
  o.filters.push_back(packFilter());
  // The save dialog itself asks before it lets the user pick an existing file.
  TRY_ASSIGN(std::string chosen, saveFileDialog(o));
  // Nothing chosen is not an error: the page gets an empty string.
  if (chosen.empty()) return std::string();
  if (!pack::isPackExt(chosen)) chosen += pack::PackExt;
  TRY_STATUS(pack::Export(root.get(), mapPath, chosen));
  return chosen;
}

Result<std::string> App::ImportPack() {
  // Answers early, before the user is asked for a file. The clone below can still fail if the
  // vault is closed meanwhile.
  if (GetVaultRoot().empty()) return fail("no vault is open");
  host::DialogOptions o;
  o.title = "Select a share package";
  o.filters.push_back(packFilter());
  TRY_ASSIGN(std::string chosen, openFileDialog(o));
  if (chosen.empty()) return std::string();
  // Taken only after the dialog, so saving is not blocked while the user browses. The root is
  // cloned under the lock, so the import goes into the vault open at that moment.
  std::lock_guard write(mapWriteMu);
  TRY_ASSIGN(vault::RootPtr root, cloneVaultRoot());
  return pack::importWithLimit(root.get(), chosen, pack::ImportLimit);
}

Result<Bytes> App::ExportPackBytes(std::string mapPath) {
  TRY_ASSIGN(vault::RootPtr root, cloneVaultRoot());
  if (mapPath.empty()) return fail("Open a map first");
  // Export writes to a path, so the package goes through a file in a temporary folder and is read
  // back from there.
  TRY_ASSIGN(pack::PrivateTempDir tmp, pack::PrivateTempDir::create(pack::tempRoot(), "tavik-export-"));
  std::string file = tmp.path() + "/package.tavipack";
  TRY_STATUS(pack::Export(root.get(), mapPath, file));
  struct stat st;
  if (::stat(file.c_str(), &st) != 0) return fail(Error::sysPath(errno, "stat", file));
  // The size is checked before reading, so an oversized package is never loaded into memory.
  if (static_cast<uint64_t>(st.st_size) > pack::BytesLimit) return fail(overLimit(static_cast<uint64_t>(st.st_size)));
  std::ifstream in(file, std::ios::binary);
  Bytes out;
  out.data.assign(std::istreambuf_iterator<char>(in), {});
  // A file that could not be opened leaves the stream failed but not at its end, and is reported
  // here instead of as an empty package.
  if (!in.good() && !in.eof()) return fail("read " + file + ": cannot read the package");
  return out;
}

Result<std::string> App::ImportPackBytes(Bytes bytes) {
  if (bytes.data.empty()) return fail("share package is empty");
  // Checked before anything is written to disk.
  if (bytes.data.size() > pack::BytesLimit) return fail(overLimit(bytes.data.size()));
  if (GetVaultRoot().empty()) return fail("no vault is open");
  TRY_ASSIGN(pack::PrivateTempDir tmp, pack::PrivateTempDir::create(pack::tempRoot(), "tavik-import-"));
  std::string file = tmp.path() + "/package.tavipack";
  // The bytes are written out before the lock is taken, so other changes to the vault wait only
  // for the import itself.
  TRY_STATUS(pack::writeNewFile(file, bytes.data));
  std::lock_guard write(mapWriteMu);
  TRY_ASSIGN(vault::RootPtr root, cloneVaultRoot());
  return pack::importWithLimit(root.get(), file, pack::ImportLimit);
}

void registerPackBindings(App& app, host::Registry& reg) {
  host::declare(reg, "ExportPack", app, &App::ExportPack);
  host::declare(reg, "ImportPack", app, &App::ImportPack);
  host::declare(reg, "ExportPackBytes", app, &App::ExportPackBytes);
  host::declare(reg, "ImportPackBytes", app, &App::ImportPackBytes);
}

}  // namespace tavik::app
