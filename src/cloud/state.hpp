#pragma once
// The per-vault state file .tavik/sync-state.json: which remote backup, of which
// account on which server, the vault's files were last made equal to, and at which
// version.
#include <cstdint>
#include <string>
#include <string_view>

#include "core/error.hpp"

namespace tavik::cloud {

struct State {
  std::string ServerURL;
  int64_t UserID = 0;
  std::string RemoteName;
  int64_t Version = 0;

  bool BoundTo(std::string_view serverURL, int64_t userID, std::string_view remoteName) const;
  bool BoundToAccount(std::string_view serverURL, int64_t userID) const;
};

inline constexpr std::string_view kStateName = ".tavik/sync-state.json";

std::string statePath(std::string_view vaultDir);
// Two-space indented JSON without a final line feed; the server URL normalised.
std::string marshalState(State s);
Result<State> decodeState(std::string_view text);

Result<State> LoadState(std::string_view vaultDir);
Status SaveState(std::string_view vaultDir, std::string_view serverURL, int64_t userID, std::string_view remoteName,
                 int64_t version);
Status RemoveState(std::string_view vaultDir);

}  // namespace tavik::cloud
