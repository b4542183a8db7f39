#pragma once
// The HTTP client of the cloud service (libcurl): sign-in requests, the account's
// backups, snapshot upload and download. A Client holds no account state; one is made
// per operation from the stored server URL.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cloud/meeting.hpp"
#include "cloud/restore.hpp"
#include "cloud/server_url.hpp"
#include "core/error.hpp"

namespace tavik::cloud {

// Initialises the HTTP library; the process entry calls it before any thread starts
// (clients also call it once themselves).
void initHTTP();

// A failure answered by the service (status 400 or more).
struct APIError : ErrorDetail {
  int Status = 0;
  std::string Code;
  std::string Message;
  std::string ServerVersion;
};
// Builds the APIError of a failed answer from its status and (at most 8192 bytes of)
// its body.
Error apiError(int status, std::string_view body);
// An APIError made on this side (status 0 when no answer was involved).
Error makeAPIError(int status, std::string code, std::string message);

struct User {
  int64_t ID = 0;
  int64_t Number = 0;
  std::string Email;
  std::vector<std::string> Features;
  std::string TermsVersion;
  bool Minor = false;
};

struct AuthResult {
  std::string Token;
  User user;
};

struct VaultInfo {
  std::string Name;
  int64_t Size = 0;
  int64_t Version = 0;
  int64_t UpdatedAt = 0;
};

struct Quota {
  int64_t Used = 0;
  int64_t Limit = 0;
};

struct ListResult {
  Quota quota;
  std::vector<VaultInfo> Vaults;
};

// The account's cloud AI quota (GET /ai/quota).
struct AIQuota {
  std::string Period;
  std::string LimitPeriod;
  double UsedPercent = 0;
  double ReservedPercent = 0;
  bool Exhausted = false;
  bool Unlimited = false;
  int64_t ResetAt = 0;  // Unix seconds, 0: unknown
  int64_t RetryAt = 0;
  std::optional<int64_t> TierID;
  std::string TierName;
  bool Pro = false;
  bool PaymentTest = false;
  std::string Model;
  int64_t Calls = 0;
};

// The terms version the registration form shows.
inline constexpr std::string_view kTermsVersion = "2026-10-07";

class Client {
 public:
  // Refuses a server URL from which no request URL can be built, and plain http to
  // anything but this computer.
  static Result<Client> New(std::string_view serverURL);

  const std::string& base() const { return server_.base; }

  Result<AuthResult> Register(std::string_view email, std::string_view password, std::string_view age) const;
  Result<AuthResult> RegisterByNumber(std::string_view password, std::string_view age) const;
  Result<AuthResult> Login(std::string_view account, std::string_view password) const;
  Status Logout(std::string_view token) const;
  Status DeleteAccount(std::string_view token, std::string_view password) const;

  Result<ListResult> List(std::string_view token) const;
  Result<AIQuota> FetchAIQuota(std::string_view token) const;
  Result<VaultInfo> Upload(std::string_view token, std::string_view remoteName, std::string_view body, int64_t ifMatch,
                           const Progress& progress = {}) const;
  // Streams the snapshot body into `sink` (at most kDownloadLimit bytes) and returns
  // the version from X-Vault-Version (0 when absent or malformed).
  Result<int64_t> Download(std::string_view token, std::string_view remoteName, const ChunkWriter& sink,
                           const Progress& progress = {}) const;

  // Meeting rooms: the new room's id, a room's member count, the ICE configuration
  // (at most kMeetingICELimit bytes, as the service wrote it).
  Result<std::string> CreateMeetingRoom(std::string_view token) const;
  Result<cloud::MeetingRoomInfo> MeetingRoomInfo(std::string_view token, std::string_view roomID) const;
  Result<std::string> MeetingICE(std::string_view token) const;
  // Opens the room's signalling WebSocket (meeting_ws.cpp). Cancelling `ctx` while
  // dialling closes the network connection at once; afterwards it has no effect.
  Result<std::shared_ptr<MeetingConn>> DialMeeting(const Context& ctx, std::string_view token,
                                                   std::string_view roomID) const;

 private:
  explicit Client(ServerURL s) : server_(std::move(s)) {}
  Result<AuthResult> auth(std::string_view path, std::string body) const;
  ServerURL server_;
};

namespace testing {
// Transfer limits, shortened by tests of stalled servers.
struct TransferLimits {
  long connectSeconds = 30;
  long lowSpeedBytes = 1024;  // per second, averaged over lowSpeedSeconds
  long lowSpeedSeconds = 60;
  long exchangeSeconds = 60;  // the small JSON exchanges
};
void setTransferLimits(const TransferLimits& limits);
}  // namespace testing

}  // namespace tavik::cloud
