/*
 * Reads, writes, compares and removes the state file that ties a vault folder to a remote backup.
 * Saving goes through marshalState and an atomic file write, loading through decodeState, and both
 * take the path from statePath, so a saved state reads back with its server URL in normal form.
 * Nothing is kept in memory between calls; the file is the only shared state.
 */
#include "cloud/state.hpp"

#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <sstream>

#include "cloud/server_url.hpp"
#include "core/json.hpp"
#include "core/path.hpp"
#include "fileio/atomic.hpp"

namespace tavik::cloud {

bool State::BoundTo(std::string_view serverURL, int64_t userID, std::string_view remoteName) const {
  return RemoteName == remoteName && BoundToAccount(serverURL, userID);
}

bool State::BoundToAccount(std::string_view serverURL, int64_t userID) const {
  // Only the argument is normalised: the stored URL is compared as it is, which works for a state
  // read from a file that marshalState produced.
  return UserID == userID && ServerURL == NormalizeServerURL(serverURL);
}

std::string statePath(std::string_view vaultDir) { return path::join(vaultDir, kStateName); }

std::string marshalState(State s) {
  json::Ordered o = json::Ordered::object();
  o["serverURL"] = NormalizeServerURL(s.ServerURL);
  o["userID"] = s.UserID;
  o["remoteName"] = s.RemoteName;
  o["version"] = s.Version;
  return json::dump(o, {.indent = 2});
}

Result<State> decodeState(std::string_view text) {
  TRY_ASSIGN(json::Ordered v, json::parseOrdered(text));
  if (!v.is_object()) return fail("json: cannot unmarshal " + std::string(v.type_name()) + " into the sync state");
  State s;
  TRY_STATUS(json::getField(v, "serverURL", s.ServerURL));
  TRY_STATUS(json::getField(v, "userID", s.UserID));
  TRY_STATUS(json::getField(v, "remoteName", s.RemoteName));
  TRY_STATUS(json::getField(v, "version", s.Version));
  return s;
}

Result<State> LoadState(std::string_view vaultDir) {
  const std::string p = statePath(vaultDir);
  std::ifstream in(p, std::ios::binary);
  if (!in) {
    // errno is copied before another call can change it. A missing file is no error: it gives an
    // empty state at version 0.
    int e = errno;
    if (e == ENOENT) return State{};
    return fail(Error::sysPath(e, "open", p));
  }
  std::ostringstream buf;
  buf << in.rdbuf();
  if (in.bad()) return fail(Error::sysPath(EIO, "read", p));
  auto s = decodeState(buf.str());
  if (!s) {
    return fail(Error::wrap("the sync state file is corrupted, restore it by downloading once from the cloud, or delete " +
                                p + " and back up again: " + s.error().message(),
                            s.error()));
  }
  return s;
}

Status SaveState(std::string_view vaultDir, std::string_view serverURL, int64_t userID, std::string_view remoteName,
                 int64_t version) {
  State s{std::string(serverURL), userID, std::string(remoteName), version};
  return fileio::WriteFileAtomic(statePath(vaultDir), marshalState(s));
}

Status RemoveState(std::string_view vaultDir) {
  const std::string p = statePath(vaultDir);
  // A file that is already gone counts as removed, so calling this twice succeeds.
  if (::unlink(p.c_str()) != 0 && errno != ENOENT) return fail(Error::sysPath(errno, "remove", p));
  return {};
}

}  // namespace tavik::cloud
