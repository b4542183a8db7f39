/*
 * Turns what a command line asks for into requests for the page, and holds them until the page
 * takes them. An OpenCommand travels between processes as one JSON object, written by
 * encodeOpenCommand and read by decodeOpenCommand; requestsForCommand then checks it against the
 * disk and calls requestForFile for each file. The results pass through DesktopRequests, whose
 * mutex guards the queue, the id counter and the table of packages together.
 */
#include "app/desktop_request.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <climits>
#include <cstdlib>

#include "core/json.hpp"
#include "core/path.hpp"
#include "pack/pack.hpp"
#include "vault/paths.hpp"

namespace tavik::app {

namespace {

bool isDir(const std::string& p) {
  struct stat st{};
  return ::stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The file's real location (links resolved), which must be a regular file.
Result<std::string> realFile(const std::string& file) {
  char buf[PATH_MAX];
  if (!::realpath(file.c_str(), buf)) return fail(Error::sysPath(errno, "open", file));
  struct stat st{};
  if (::stat(buf, &st) != 0) return fail(Error::sysPath(errno, "open", file));
  if (!S_ISREG(st.st_mode)) return fail(file + " is not a file");
  return std::string(buf);
}

// A missing field and one that is not a string both read as empty, so decodeOpenCommand ignores a
// mistyped vault or space but fails on a mistyped files list.
std::string stringField(const json::Ordered& o, std::string_view name) {
  const json::Ordered* f = json::findField(o, name);
  return f && f->is_string() ? f->get<std::string>() : std::string();
}

}  // namespace

std::string encodeOpenCommand(const OpenCommand& c) {
  json::Ordered o = json::Ordered::object();
  if (!c.Files.empty()) o["files"] = c.Files;
  if (!c.Vault.empty()) o["vault"] = c.Vault;
  if (!c.Space.empty()) o["space"] = c.Space;
  return json::dump(o);
}

Result<OpenCommand> decodeOpenCommand(std::string_view line) {
  auto parsed = json::parseOrdered(line);
  if (!parsed || !parsed->is_object()) return fail("request is not a JSON object");
  OpenCommand c;
  if (const json::Ordered* files = json::findField(*parsed, "files")) {
    if (!files->is_array()) return fail("files is not a list");
    for (const auto& f : *files) {
      if (!f.is_string()) return fail("files is not a list of paths");
      c.Files.push_back(f.get<std::string>());
    }
  }
  c.Vault = stringField(*parsed, "vault");
  c.Space = stringField(*parsed, "space");
  return c;
}

std::string absoluteArg(std::string_view arg, std::string_view cwd) {
  if (path::isAbs(arg)) return path::clean(arg);
  return path::join(cwd, arg);
}

std::string vaultForMap(const std::string& mapFile) {
  std::string own = path::dir(mapFile);
  // The folder is tested before the stop condition, so "/" itself can be the vault. For
  // /v/sub/a.tavi with a /v/.tavik folder the walk tries /v/sub, then returns /v.
  for (std::string d = own;; d = path::dir(d)) {
    if (isDir(path::join(d, ".tavik"))) return d;
    if (d == "/" || d == ".") break;
  }
  return own;
}

Result<DesktopRequest> requestForFile(const std::string& file) {
  bool map = vault::isMapExt(file);
  if (!map && !pack::isPackExt(file)) {
    return fail("tavik opens .tavi maps and .tavipack share packages, not " + file);
  }
  // The kind was judged by the name as given, but from here on the resolved location counts: a
  // linked map opens in the vault around its target, not around the link.
  TRY_ASSIGN(std::string real, realFile(file));
  DesktopRequest r;
  if (!map) {
    r.Kind = "pack";
    r.Path = real;
    return r;
  }
  r.Kind = "map";
  r.Vault = vaultForMap(real);
  // The root already ends in the slash, so one character is dropped there. For vault /v and file
  // /v/sub/a.tavi three are dropped, which leaves sub/a.tavi.
  std::string rel = r.Vault == "/" ? real.substr(1) : real.substr(r.Vault.size() + 1);
  auto checked = vault::MapName(rel);
  if (!checked) return fail(Error::wrapPrefix("cannot open " + file, std::move(checked).error()));
  r.Path = *checked;
  return r;
}

Result<std::vector<DesktopRequest>> requestsForCommand(const OpenCommand& c) {
  std::vector<DesktopRequest> out;
  if (!c.Vault.empty()) {
    if (!path::isAbs(c.Vault)) return fail("vault path is not absolute");
    if (!isDir(c.Vault)) return fail("not a folder: " + c.Vault);
    out.push_back({.Kind = "vault", .Vault = path::clean(c.Vault)});
  } else if (!c.Space.empty()) {
    out.push_back({.Kind = "space", .Path = c.Space});
  }
  for (const auto& f : c.Files) {
    if (!path::isAbs(f)) return fail("file path is not absolute: " + f);
    TRY_ASSIGN(DesktopRequest r, requestForFile(f));
    out.push_back(std::move(r));
  }
  return out;
}

DesktopRequest DesktopRequests::push(DesktopRequest r) {
  std::lock_guard lock(mu_);
  r.Id = nextId_++;
  // The path is also kept apart from the queue, because packFile is still asked for it after take
  // has emptied the queue. It stays until forgetPack.
  if (r.Kind == "pack") packs_[r.Id] = r.Path;
  queue_.push_back(r);
  return r;
}

std::vector<DesktopRequest> DesktopRequests::take() {
  std::lock_guard lock(mu_);
  std::vector<DesktopRequest> out;
  out.swap(queue_);
  return out;
}

Result<std::string> DesktopRequests::packFile(uint64_t id) {
  std::lock_guard lock(mu_);
  auto it = packs_.find(id);
  if (it == packs_.end()) return fail("no share package was handed to tavik under this request");
  return it->second;
}

void DesktopRequests::forgetPack(uint64_t id) {
  std::lock_guard lock(mu_);
  packs_.erase(id);
}

}  // namespace tavik::app
