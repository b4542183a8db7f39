#pragma once
// The service's operations, free of any HTTP library: each takes the parsed parts of a
// request and answers a JSON text or an ApiError for the error envelope.
#include <cstdint>
#include <expected>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "cloudsvc/blobs.hpp"
#include "cloudsvc/config.hpp"
#include "cloudsvc/records.hpp"

namespace tavik::cloudsvc {

inline constexpr const char* kServerVersion = "1.0.0";

struct ApiError {
  int status = 500;
  std::string code;
  std::string message;
};
template <class T>
using Api = std::expected<T, ApiError>;

// {"error":{"code","message","serverVersion"}}
std::string envelope(const ApiError& e);
ApiError internalError(const Error& e);  // logs the cause; the client learns nothing of it

// A random number of nine digits (account numbers, room numbers).
Result<int64_t> randomNineDigits();

int64_t unixSeconds();
int64_t unixMillis();

// Failed sign-ins per key (account or address): after `allowed` failures each further
// attempt waits twice as long as the previous one, up to `maxSeconds`.
class LoginLimiter {
 public:
  LoginLimiter(int allowed, int64_t maxSeconds) : allowed_(allowed), max_(maxSeconds) {}
  // Whole seconds until `key` may try again, rounded up (0: now). Times are in
  // milliseconds: counted in whole seconds a one-second wait could last no time at all.
  int64_t wait(const std::string& key, int64_t nowMs);
  // `nowMs` is when the failure became known (after the slow password check), so the
  // wait is not shortened by that check's time.
  void failed(const std::string& key, int64_t nowMs);
  void succeeded(const std::string& key);

 private:
  struct Entry {
    int failures = 0;
    int64_t until = 0;
    int64_t last = 0;
  };
  std::mutex mu_;
  std::map<std::string, Entry> entries_;
  int allowed_;
  int64_t max_;
};

class Service {
 public:
  Service(Config config, std::unique_ptr<RecordStore> records, std::unique_ptr<BlobStore> blobs);

  const Config& config() const { return config_; }
  RecordStore& records() { return *records_; }
  BlobStore& blobs() { return *blobs_; }

  // Sign-in: the reply is {"token", "user"}.
  Api<std::string> registerEmail(std::string_view body, const std::string& address);
  Api<std::string> registerNumber(std::string_view body, const std::string& address);
  Api<std::string> login(std::string_view body, const std::string& address);
  // The account of an "Authorization: Bearer" header.
  Api<Account> authenticate(std::string_view authorization);
  Api<void> logout(std::string_view authorization);
  Api<void> deleteAccount(const Account& a, std::string_view body);

  // Backups
  Api<std::string> listVaults(const Account& a);
  // A percent-decoded, checked vault name from its path segment.
  static Api<std::string> vaultName(std::string_view segment);
  // The If-Match header as a version ("3" or "\"3\"").
  static Api<int64_t> ifMatchVersion(std::string_view header, bool present);
  // The largest archive this upload may send, and whether the quota (not the archive
  // limit) sets it.
  Api<std::pair<int64_t, bool>> uploadLimit(const Account& a, const std::string& name);
  // Records a received archive; the reply is the VaultInfo.
  Api<std::string> commitUpload(const Account& a, const std::string& name, int64_t ifMatch,
                                std::unique_ptr<BlobWriter> writer, int64_t size);
  struct Download {
    int fd = -1;
    int64_t size = 0;
    int64_t version = 0;
  };
  Api<Download> openDownload(const Account& a, const std::string& name);

  // Rooms (records; the live membership is in Rooms)
  Api<std::string> createRoomId(const Account& a);
  Api<void> roomMustExist(const std::string& id);
  Api<std::string> iceServers(const Account& a);

  // Cloud AI usage of the UTC day
  static int64_t utcDay(int64_t unixSeconds);
  Api<void> takeAICall(const Account& a);
  Api<std::string> aiQuota(const Account& a);

  static std::string userJSON(const Account& a);

 private:
  Api<std::string> signIn(const Account& a);
  Api<std::string> createAccount(Account a, std::string_view password, const std::string& address);

  Config config_;
  std::unique_ptr<RecordStore> records_;
  std::unique_ptr<BlobStore> blobs_;
  LoginLimiter accountLimiter_;
  LoginLimiter addressLimiter_;
  LoginLimiter registerLimiter_;
};

}  // namespace tavik::cloudsvc
