#pragma once
// The record store: accounts, sessions, backup records, AI usage and rooms. One small
// interface so that another database can stand in for the embedded SQLite one.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/error.hpp"

namespace tavik::cloudsvc {

struct Account {
  int64_t id = 0;
  int64_t number = 0;       // nine digits, the login name of an account without e-mail
  std::string email;        // lower-cased; empty for a number-only account
  std::string passwordHash; // Argon2id, libsodium's string form
  std::string displayName;  // shown to meeting members; never the e-mail
  std::vector<std::string> features;
  std::string termsVersion;
  bool minor = false;
  int64_t createdAt = 0;  // Unix seconds
};

struct VaultRecord {
  std::string name;
  int64_t size = 0;
  int64_t version = 0;
  int64_t updatedAt = 0;  // Unix milliseconds
  std::string blobKey;
};

// Stable codes the store reports through Error::ErrorCode().
inline constexpr const char* kCodeEmailTaken = "EMAIL_TAKEN";
inline constexpr const char* kCodeVersionConflict = "VERSION_CONFLICT";
inline constexpr const char* kCodeQuotaExceeded = "QUOTA_EXCEEDED";

class RecordStore {
 public:
  virtual ~RecordStore() = default;

  // Assigns the id; the number must be free (a taken number gives NUMBER_TAKEN, a
  // taken e-mail EMAIL_TAKEN).
  virtual Result<Account> createAccount(Account a) = 0;
  virtual Result<std::optional<Account>> accountById(int64_t id) = 0;
  virtual Result<std::optional<Account>> accountByEmail(const std::string& email) = 0;
  virtual Result<std::optional<Account>> accountByNumber(int64_t number) = 0;
  virtual Result<std::vector<Account>> listAccounts() = 0;
  virtual Status setFeatures(int64_t id, const std::vector<std::string>& features) = 0;
  virtual Status setDisplayName(int64_t id, const std::string& name) = 0;
  // Removes the account with its sessions, usage and backup records; returns the blob
  // keys that no record names any more.
  virtual Result<std::vector<std::string>> deleteAccount(int64_t id) = 0;

  virtual Status createSession(const std::string& tokenHash, int64_t accountId, int64_t expiresAt) = 0;
  // The account of an unexpired session.
  virtual Result<std::optional<int64_t>> sessionAccount(const std::string& tokenHash, int64_t now) = 0;
  virtual Status deleteSession(const std::string& tokenHash) = 0;
  virtual Status deleteExpiredSessions(int64_t now) = 0;

  virtual Result<std::vector<VaultRecord>> listVaults(int64_t accountId) = 0;
  virtual Result<std::optional<VaultRecord>> vault(int64_t accountId, const std::string& name) = 0;
  // Accepts an upload when `ifMatch` equals the current version (0: no backup yet) and
  // the account's backups stay within `quota`; the version goes up by one. Returns the
  // new record and, in `replacedBlob`, the key of the archive it replaced.
  virtual Result<VaultRecord> commitVault(int64_t accountId, const std::string& name, int64_t ifMatch,
                                          int64_t size, const std::string& blobKey, int64_t quota,
                                          int64_t now, std::string* replacedBlob) = 0;
  virtual Result<std::vector<std::string>> allBlobKeys() = 0;

  // Counts one AI call for the UTC day if fewer than `limit` were made (limit <= 0:
  // unlimited); false when the day's calls are used up.
  virtual Result<bool> takeAICall(int64_t accountId, int64_t day, int64_t limit) = 0;
  virtual Result<int64_t> aiCalls(int64_t accountId, int64_t day) = 0;

  virtual Result<bool> createRoom(const std::string& id, int64_t owner, int64_t now) = 0;
  virtual Result<bool> roomExists(const std::string& id) = 0;
  // Marks a room as empty since `now` (or occupied with now = 0).
  virtual Status setRoomEmptySince(const std::string& id, int64_t now) = 0;
  // Deletes the rooms empty since before `cutoff`; returns their ids.
  virtual Result<std::vector<std::string>> expireRooms(int64_t cutoff) = 0;
};

// The SQLite store in `dir`/cloud.db (WAL mode).
Result<std::unique_ptr<RecordStore>> openSqliteRecords(const std::filesystem::path& dir);

}  // namespace tavik::cloudsvc
