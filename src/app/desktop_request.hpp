#pragma once
// What the desktop asks of the page on the user's behalf: open a map (from
// `tavik PATH.tavi` or a file manager), open a vault or a space, offer a share package's
// import, or say that the page was reloaded after its web process stopped. Requests wait
// in a queue until the page takes them, so none is lost while the page is (re)loading.
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"

namespace tavik::app {

struct DesktopRequest {
  uint64_t Id = 0;
  // "map", "vault", "space", "pack" or "page-restarted".
  std::string Kind;
  // map and vault: the vault's absolute folder.
  std::string Vault;
  // map: the map's path inside the vault (forward slashes); pack: the package's
  // absolute path, shown in the confirmation; space: the space's name.
  std::string Path;
};

// What a command line asks for, sent as is from a second `tavik` to the running one,
// which checks it again: files to open, a vault folder, a space, or none of these (just
// show the window). Paths are absolute.
struct OpenCommand {
  std::vector<std::string> Files;
  std::string Vault;
  std::string Space;
};

std::string encodeOpenCommand(const OpenCommand& c);
Result<OpenCommand> decodeOpenCommand(std::string_view line);

// The absolute form of `arg` as given on a command line run in `cwd`.
std::string absoluteArg(std::string_view arg, std::string_view cwd);

// The vault that holds a map: the nearest folder upwards from the map's own folder that
// has a ".tavik" folder, else the map's own folder.
std::string vaultForMap(const std::string& mapFile);

// The request for a file given on the command line (absolute): a ".tavi" map opens in
// its vault, a ".tavipack" package is offered for import. Fails with a message for the
// terminal when the file is missing or of another kind.
Result<DesktopRequest> requestForFile(const std::string& file);

// The requests a command asks for, in order: the vault or the space, then one per file;
// none when it asks for nothing but the window. The first bad part fails the whole.
Result<std::vector<DesktopRequest>> requestsForCommand(const OpenCommand& c);

// The queue of requests the page has not taken yet, and the packages it may import.
class DesktopRequests {
 public:
  // Gives the request its id and queues it; the queued copy is returned.
  DesktopRequest push(DesktopRequest r);
  std::vector<DesktopRequest> take();
  // The package file of a "pack" request; forgotten once it was imported.
  Result<std::string> packFile(uint64_t id);
  void forgetPack(uint64_t id);

 private:
  std::mutex mu_;
  uint64_t nextId_ = 1;
  std::vector<DesktopRequest> queue_;
  std::map<uint64_t, std::string> packs_;
};

}  // namespace tavik::app
