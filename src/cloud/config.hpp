#pragma once
// The stored account: sync.json in the data directory (server URL, e-mail, number,
// user id, features, terms version) and the token in the credential store under
// service "tavik", account "sync-token"; never in a file.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"

namespace tavik::cloud {

// The operating system's credential store, as the account storage needs it.
class SecretStore {
 public:
  virtual ~SecretStore() = default;
  // nullopt when there is no entry.
  virtual Result<std::optional<std::string>> Get(std::string_view service, std::string_view account) = 0;
  virtual Status Set(std::string_view service, std::string_view account, std::string_view secret) = 0;
  // A missing entry is no error.
  virtual Status Delete(std::string_view service, std::string_view account) = 0;
};

inline constexpr std::string_view kSecretService = "tavik";
inline constexpr std::string_view kTokenAccount = "sync-token";

struct StoredConfig {
  std::string ServerURL;
  std::string Email;
  int64_t Number = 0;
  int64_t UserID = 0;
  std::string Token;
  std::vector<std::string> Features;
  std::string TermsVersion;

  bool LoggedIn() const { return !Token.empty(); }
};

// `dataDir` is the per-user data directory ("tavik" in the configuration folder).
std::string configPath(std::string_view dataDir);

// A missing or damaged sync.json is a logged-out account. A credential-store error is
// returned together with the account fields (token empty).
struct LoadedConfig {
  StoredConfig config;
  std::optional<Error> secretError;
};
Result<LoadedConfig> loadConfigDetailed(std::string_view dataDir, SecretStore& secrets);
Result<StoredConfig> LoadConfig(std::string_view dataDir, SecretStore& secrets);

// Stores the token first, then writes sync.json; when that write fails, the previous
// credential entry is put back so that the two never disagree.
Status SaveConfig(std::string_view dataDir, SecretStore& secrets, const StoredConfig& c);
Status ClearConfig(std::string_view dataDir, SecretStore& secrets);

// sync.json's text for `c` (the token is never written).
std::string encodeConfigFile(const StoredConfig& c);

}  // namespace tavik::cloud
