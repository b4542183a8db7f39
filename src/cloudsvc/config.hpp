#pragma once
// The service's settings: a JSON file whose every key is optional. The defaults make a
// working single-machine service with no file at all.
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "core/error.hpp"

namespace tavik::cloudsvc {

struct IceServer {
  std::vector<std::string> urls;
  std::string username;    // for a TURN server with a fixed user
  std::string credential;  // idem
};

struct Config {
  // Accounts
  std::vector<std::string> defaultFeatures{"meeting", "webSearch"};
  int64_t storageQuotaBytes = int64_t{1} << 30;  // 1 GiB per account
  int64_t aiCallsPerDay = 200;                    // 0 or less: unlimited
  std::string termsVersion = "2026-10-07";
  int64_t sessionDays = 30;
  // Argon2id cost; libsodium's "interactive" limits by default.
  uint64_t passwordOpsLimit = 2;
  uint64_t passwordMemLimitKiB = 64 * 1024;
  // Failed logins before an account or an address must wait, and the longest wait.
  int loginFailuresPerAccount = 5;
  int loginFailuresPerAddress = 20;
  int64_t loginLockoutMaxSeconds = 900;
  // Request limits
  int64_t jsonBodyLimit = 64 * 1024;
  int64_t aiBodyLimit = 4 * 1024 * 1024;  // chat requests carry map context
  int64_t archiveLimit = int64_t{512} << 20;
  int maxConnections = 512;
  int64_t idleSeconds = 60;      // a connection silent this long is closed
  int64_t shutdownSeconds = 10;  // how long running requests may finish on SIGTERM
  // Meetings
  int roomMembers = 8;
  int64_t roomIdleSeconds = 1800;  // a room without members is removed after this
  size_t boardOpsLimit = 10000;
  size_t signalMessageLimit = 1 << 20;
  std::vector<IceServer> iceServers{IceServer{{"stun:stun.l.google.com:19302"}, "", ""}};
  std::vector<std::string> turnURLs;  // served with time-limited credentials
  std::string turnSecret;             // coturn's static-auth-secret; empty: no TURN
  std::string turnSecretFile;
  int64_t turnTTLSeconds = 86400;
  // Cloud AI: an OpenAI-compatible upstream
  std::string aiBaseURL;  // e.g. "https://api.example.com/v1"; empty: no cloud AI
  std::string aiModel;
  std::string aiKeyEnv = "TAVIK_CLOUD_AI_KEY";
  std::string aiKeyFile;  // must not be readable by group or others
  int64_t aiTimeoutSeconds = 300;
  // Web search: a SearXNG instance's JSON API
  std::string searxngURL;
  int searchResults = 5;
  // TLS (also settable by flags)
  std::string tlsCert;
  std::string tlsKey;
  std::string listen = "127.0.0.1:8787";
  // Reverse proxies whose X-Forwarded-For names the client (for the sign-in limits).
  std::vector<std::string> trustedProxies;
};

// Reads the file; a missing path (empty) gives the defaults. Unknown keys are errors,
// so a misspelt setting is not silently ignored.
Result<Config> loadConfig(const std::filesystem::path& file);

// The upstream AI key: the environment variable, else the key file (refused when group
// or others may read it). Empty when neither is set.
Result<std::string> readAIKey(const Config& c);
// The TURN secret: `turnSecret`, else the content of `turnSecretFile` trimmed.
Result<std::string> readTurnSecret(const Config& c);

}  // namespace tavik::cloudsvc
