/*
 * Carries out the requests of the cloud service: accounts and sign-in, backups, meeting rooms and
 * AI call limits. A method reads its input with objectBody and stringField or from a header, asks
 * records_ or blobs_, and answers JSON text, a plain value or an ApiError; a store failure goes
 * through internalError. Registration and login both end in signIn, whose token authenticate later
 * turns back into the Account that most other methods take. An upload runs through uploadLimit and
 * commitUpload, with the record store deciding which archive is current. config_ has to stay
 * declared before the limiters, because the constructor builds them from it.
 */
#include "cloudsvc/service.hpp"

#include <unistd.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>

#include "cloudsvc/credentials.hpp"
#include "core/json.hpp"
#include "core/log.hpp"
#include "core/random.hpp"
#include "core/text.hpp"

namespace tavik::cloudsvc {

namespace {

ApiError bad(std::string message) { return ApiError{400, "BAD_REQUEST", std::move(message)}; }
ApiError unauthorized() { return ApiError{401, "UNAUTHORIZED", "sign in again: the token is missing, wrong or expired"}; }
ApiError wrongCredentials() { return ApiError{401, "INVALID_CREDENTIALS", "wrong account or password"}; }

// A JSON object whose listed keys, when present, are strings.
Api<json::Value> objectBody(std::string_view body) {
  // The null callback and the false argument make the parser return a discarded value on broken
  // input instead of throwing, so malformed JSON ends as a 400 here.
  auto v = json::Value::parse(body, nullptr, false);
  if (v.is_discarded() || !v.is_object()) return std::unexpected(bad("the body must be a JSON object"));
  return v;
}
// A missing key and an explicit null both give an empty string, so whether a field is required is
// up to the caller: checkPassword and minorFromAge refuse the empty string, while an empty
// terms_version falls back to the configured one.
Api<std::string> stringField(const json::Value& v, const char* key) {
  auto it = v.find(key);
  if (it == v.end() || it->is_null()) return std::string();
  if (!it->is_string()) return std::unexpected(bad(std::string("\"") + key + "\" must be a string"));
  return it->get<std::string>();
}

bool validUTF8(std::string_view s) { return text::validUtf8(s); }

std::string lowerASCII(std::string s) {
  // The cast to unsigned char is needed because std::tolower is undefined for negative values,
  // which bytes from 0x80 up become where char is signed.
  for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}
std::string trimSpace(std::string_view s) {
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
  return std::string(s);
}

// The upper bound caps what a request can feed to the slow password hash. login refuses longer
// input on the same limit, so the two numbers have to change together.
Api<void> checkPassword(const std::string& p) {
  if (p.size() < 8) return std::unexpected(ApiError{400, "WEAK_PASSWORD", "the password needs at least 8 characters"});
  if (p.size() > 1024) return std::unexpected(bad("the password is longer than 1024 bytes"));
  if (!validUTF8(p)) return std::unexpected(bad("the password is not valid UTF-8"));
  return {};
}

// The result is the account's minor flag: "adult14" gives false and "guardian" gives true. A
// request without an age arrives as an empty string and is refused, so the flag is never assumed.
Api<bool> minorFromAge(const std::string& age) {
  if (age == "adult14") return false;
  if (age == "guardian") return true;
  return std::unexpected(bad("\"age\" must be \"adult14\" or \"guardian\""));
}

bool plausibleEmail(const std::string& e) {
  auto at = e.find('@');
  if (at == std::string::npos || at == 0 || at + 1 >= e.size() || e.find('@', at + 1) != std::string::npos) return false;
  if (e.size() > 254) return false;
  for (unsigned char c : e) {
    // Refuses spaces, control characters and DEL. Bytes from 0x80 up pass, which is why
    // registerEmail checks the UTF-8 separately.
    if (c <= 0x20 || c == 0x7f) return false;
  }
  // The search starts at the at sign, so a dot in the local part does not count: "a.b@c" is
  // refused.
  return e.find('.', at) != std::string::npos;
}

}  // namespace

std::string envelope(const ApiError& e) {
  json::Ordered inner;
  inner["code"] = e.code;
  inner["message"] = e.message;
  inner["serverVersion"] = kServerVersion;
  json::Ordered outer;
  outer["error"] = std::move(inner);
  return outer.dump();
}

ApiError internalError(const Error& e) {
  logLine("internal error: " + e.message());
  return ApiError{500, "INTERNAL", "the service failed; try again later"};
}

Result<int64_t> randomNineDigits() {
  TRY_ASSIGN(auto r, random::bytes(4));
  // Each byte is widened before its shift, so the top byte does not land in the sign bit of an
  // int.
  uint32_t x = (uint32_t(r[0]) << 24) | (uint32_t(r[1]) << 16) | (uint32_t(r[2]) << 8) | r[3];
  // The remainder is 0 to 899999999, so the result is 100000000 to 999999999: nine digits with no
  // leading zero, which survives the trip through std::to_string. For example, x = 900000001
  // leaves 1 and gives 100000001.
  return 100000000 + static_cast<int64_t>(x % 900000000u);
}

int64_t unixSeconds() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}
int64_t unixMillis() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// ---- LoginLimiter ----

int64_t LoginLimiter::wait(const std::string& key, int64_t nowMs) {
  std::lock_guard lock(mu_);
  auto it = entries_.find(key);
  if (it == entries_.end()) return 0;
  // Forget failures an hour old, so the map does not grow without end.
  if (nowMs - it->second.last > 3600'000) {
    entries_.erase(it);
    return 0;
  }
  int64_t left = it->second.until - nowMs;
  // Adding 999 rounds up: 1 ms left gives 1, 1000 ms gives 1 and 1001 ms gives 2. A key still
  // locked therefore never reports 0, which callers read as free to go on.
  return left > 0 ? (left + 999) / 1000 : 0;
}

void LoginLimiter::failed(const std::string& key, int64_t nowMs) {
  std::lock_guard lock(mu_);
  // wait drops a stale entry only when its own key is asked for again. This sweep catches keys
  // that never come back, and scans the map only once it has grown large.
  if (entries_.size() > 100000) {
    std::erase_if(entries_, [&](auto& kv) { return nowMs - kv.second.last > 3600'000; });
  }
  auto& e = entries_[key];
  e.failures++;
  e.last = nowMs;
  if (e.failures >= allowed_) {
    // With allowed_ at 5, the fifth failure gives shift 0 and a 1 s wait, the sixth 2 s, the
    // seventh 4 s, until max_ caps it. Limiting the shift to 20 keeps the power of two well within
    // int64_t however many failures pile up.
    int shift = std::min(e.failures - allowed_, 20);
    e.until = nowMs + std::min<int64_t>(max_, int64_t{1} << shift) * 1000;
  }
}

void LoginLimiter::succeeded(const std::string& key) {
  std::lock_guard lock(mu_);
  entries_.erase(key);
}

// ---- Service ----

Service::Service(Config config, std::unique_ptr<RecordStore> records, std::unique_ptr<BlobStore> blobs)
    : config_(std::move(config)),
      records_(std::move(records)),
      blobs_(std::move(blobs)),
      accountLimiter_(config_.loginFailuresPerAccount, config_.loginLockoutMaxSeconds),
      addressLimiter_(config_.loginFailuresPerAddress, config_.loginLockoutMaxSeconds),
      registerLimiter_(config_.loginFailuresPerAddress, config_.loginLockoutMaxSeconds) {}

// The password hash is left out on purpose of this text, since signIn sends it to the client.
std::string Service::userJSON(const Account& a) {
  json::Ordered u;
  u["id"] = a.id;
  u["number"] = a.number;
  u["email"] = a.email;
  u["features"] = a.features;
  u["termsVersion"] = a.termsVersion;
  u["minor"] = a.minor;
  return u.dump();
}

Api<std::string> Service::signIn(const Account& a) {
  // The plain token exists only in this reply; the store receives its hash, and authenticate
  // hashes the presented token again to find the session.
  auto token = newToken();
  if (!token) return std::unexpected(internalError(token.error()));
  // Whole days in seconds: 30 days add 2592000.
  int64_t expires = unixSeconds() + config_.sessionDays * 86400;
  if (auto s = records_->createSession(tokenHash(*token), a.id, expires); !s) {
    return std::unexpected(internalError(s.error()));
  }
  // userJSON already returns JSON text, so it is spliced in as it is; passing it through
  // json::Value would turn the object into a quoted string.
  return "{\"token\":" + json::Value(*token).dump() + ",\"user\":" + userJSON(a) + "}";
}

Api<std::string> Service::createAccount(Account a, std::string_view password, const std::string& address) {
  int64_t now = unixSeconds();
  // Registration costs a password hash; bound how often one address may ask for it.
  if (registerLimiter_.wait("reg:" + address, unixMillis()) > 0) {
    return std::unexpected(ApiError{429, "TOO_MANY_ATTEMPTS", "too many registrations; try again later"});
  }
  // Hashed once before the loop, so a clash of account numbers repeats the store call but not the
  // expensive hash.
  auto hash = hashPassword(password, config_.passwordOpsLimit, config_.passwordMemLimitKiB);
  if (!hash) return std::unexpected(internalError(hash.error()));
  a.passwordHash = *hash;
  a.features = config_.defaultFeatures;
  a.createdAt = now;
  if (a.termsVersion.empty()) a.termsVersion = config_.termsVersion;
  // The store decides whether a number is free. NUMBER_TAKEN draws another one, while a taken
  // e-mail address or another error ends the loop at once, since a new number would not help.
  for (int attempt = 0; attempt < 20; ++attempt) {
    auto number = randomNineDigits();
    if (!number) return std::unexpected(internalError(number.error()));
    a.number = *number;
    auto created = records_->createAccount(a);
    if (created) {
      registerLimiter_.failed("reg:" + address, unixMillis());  // counts registrations, not failures
      logLine("account " + std::to_string(created->id) + " registered");
      return signIn(*created);
    }
    if (created.error().ErrorCode() == kCodeEmailTaken) {
      return std::unexpected(ApiError{409, "EMAIL_TAKEN", "an account with this e-mail address exists"});
    }
    if (created.error().ErrorCode() != "NUMBER_TAKEN") return std::unexpected(internalError(created.error()));
  }
  return std::unexpected(internalError(Error("no free account number found")));
}

Api<std::string> Service::registerEmail(std::string_view body, const std::string& address) {
  auto v = objectBody(body);
  if (!v) return std::unexpected(v.error());
  auto email = stringField(*v, "email"), password = stringField(*v, "password"), age = stringField(*v, "age"),
       terms = stringField(*v, "terms_version");
  // The expected values must be checked before they are dereferenced below. With several bad
  // fields, the first in this list is the one reported.
  for (auto* f : {&email, &password, &age, &terms}) {
    if (!*f) return std::unexpected(f->error());
  }
  Account a;
  a.email = lowerASCII(trimSpace(*email));
  if (!plausibleEmail(a.email) || !validUTF8(a.email)) {
    return std::unexpected(ApiError{400, "INVALID_EMAIL", "the e-mail address is not valid"});
  }
  if (auto p = checkPassword(*password); !p) return std::unexpected(p.error());
  auto minor = minorFromAge(*age);
  if (!minor) return std::unexpected(minor.error());
  a.minor = *minor;
  a.termsVersion = terms->substr(0, 64);
  return createAccount(std::move(a), *password, address);
}

Api<std::string> Service::registerNumber(std::string_view body, const std::string& address) {
  auto v = objectBody(body);
  if (!v) return std::unexpected(v.error());
  auto password = stringField(*v, "password"), age = stringField(*v, "age"), terms = stringField(*v, "terms_version");
  for (auto* f : {&password, &age, &terms}) {
    if (!*f) return std::unexpected(f->error());
  }
  if (auto p = checkPassword(*password); !p) return std::unexpected(p.error());
  auto minor = minorFromAge(*age);
  if (!minor) return std::unexpected(minor.error());
  Account a;
  a.minor = *minor;
  a.termsVersion = terms->substr(0, 64);
  return createAccount(std::move(a), *password, address);
}

Api<std::string> Service::login(std::string_view body, const std::string& address) {
  auto v = objectBody(body);
  if (!v) return std::unexpected(v.error());
  auto account = stringField(*v, "account"), password = stringField(*v, "password");
  if (!account) return std::unexpected(account.error());
  if (!password) return std::unexpected(password.error());
  std::string name = lowerASCII(trimSpace(*account));
  // checkPassword refuses empty and overlong passwords at registration, so these cannot match and
  // are answered without a hash or a counted failure.
  if (name.empty() || password->empty() || password->size() > 1024) return std::unexpected(wrongCredentials());
  int64_t now = unixMillis();
  std::string accountKey = "acct:" + name, addressKey = "addr:" + address;
  // The longer of the two waits applies: the account key slows guesses at one account from many
  // addresses, the address key slows one address trying many accounts.
  int64_t wait = std::max(accountLimiter_.wait(accountKey, now), addressLimiter_.wait(addressKey, now));
  if (wait > 0) {
    return std::unexpected(ApiError{429, "TOO_MANY_ATTEMPTS",
                                    "too many failed sign-ins; try again in " + std::to_string(wait) + " s"});
  }
  // Starts as a successful lookup with no account. A name that is neither an e-mail address nor
  // nine digits keeps this value and gets the same answer as an unknown account.
  Result<std::optional<Account>> found = std::optional<Account>();
  if (name.find('@') != std::string::npos) {
    found = records_->accountByEmail(name);
  } else {
    std::string digits;
    for (char c : name) {
      // Spaces and hyphens are skipped, so "123-456 789" becomes "123456789". Any other character
      // leaves an 'x' that stays to the end: "a12345678" becomes "x12345678", which has nine
      // characters but fails the test for 'x' below.
      if (c >= '0' && c <= '9') digits += c;
      else if (c != ' ' && c != '-') digits.clear(), digits += 'x';
    }
    if (digits.size() == 9 && digits.find('x') == std::string::npos) {
      found = records_->accountByNumber(std::stoll(digits));
    }
  }
  if (!found) return std::unexpected(internalError(found.error()));
  // An unknown account still runs a password check, against a decoy hash made with the configured
  // cost, so the response time does not tell whether the account exists. The comma expression
  // discards that result and yields false.
  bool ok = *found ? verifyPassword((*found)->passwordHash, *password)
                   : (verifyPassword(decoyPasswordHash(config_.passwordOpsLimit, config_.passwordMemLimitKiB),
                                     *password),
                      false);
  if (!ok) {
    now = unixMillis();
    accountLimiter_.failed(accountKey, now);
    addressLimiter_.failed(addressKey, now);
    return std::unexpected(wrongCredentials());
  }
  // The address count is kept, so signing in to one account does not wipe the failures the same
  // address gathered on others.
  accountLimiter_.succeeded(accountKey);
  return signIn(**found);
}

Api<Account> Service::authenticate(std::string_view authorization) {
  constexpr std::string_view prefix = "Bearer ";
  if (authorization.size() <= prefix.size() || authorization.substr(0, prefix.size()) != prefix) {
    return std::unexpected(unauthorized());
  }
  auto token = authorization.substr(prefix.size());
  // A token of the wrong length is turned away before any hashing or store lookup.
  if (token.size() != 64) return std::unexpected(unauthorized());
  auto id = records_->sessionAccount(tokenHash(token), unixSeconds());
  if (!id) return std::unexpected(internalError(id.error()));
  // The outer result tells whether the store worked, the inner optional whether a session was
  // found. Keeping them apart makes a store failure a 500 rather than a request to sign in again.
  if (!*id) return std::unexpected(unauthorized());
  auto a = records_->accountById(**id);
  if (!a) return std::unexpected(internalError(a.error()));
  if (!*a) return std::unexpected(unauthorized());
  return **a;
}

Api<void> Service::logout(std::string_view authorization) {
  auto a = authenticate(authorization);
  if (!a) return std::unexpected(a.error());
  // authenticate has already established the seven-character "Bearer " prefix, so substr(7) is the
  // same token it looked up.
  if (auto s = records_->deleteSession(tokenHash(authorization.substr(7))); !s) {
    return std::unexpected(internalError(s.error()));
  }
  return {};
}

Api<void> Service::deleteAccount(const Account& a, std::string_view body) {
  auto v = objectBody(body);
  if (!v) return std::unexpected(v.error());
  auto password = stringField(*v, "password");
  if (!password) return std::unexpected(password.error());
  // Wrong passwords here count under the account id in accountLimiter_; the "del:" prefix keeps
  // them apart from the "acct:" keys of login.
  std::string key = "del:" + std::to_string(a.id);
  if (int64_t wait = accountLimiter_.wait(key, unixMillis()); wait > 0) {
    return std::unexpected(ApiError{429, "TOO_MANY_ATTEMPTS", "too many wrong passwords; try again later"});
  }
  if (!verifyPassword(a.passwordHash, *password)) {
    accountLimiter_.failed(key, unixMillis());
    return std::unexpected(ApiError{403, "INVALID_CREDENTIALS", "wrong password"});
  }
  // The records go first and hand back the keys of their archives. In the other order, a failing
  // record deletion would leave an account whose backups point to removed archives.
  auto keys = records_->deleteAccount(a.id);
  if (!keys) return std::unexpected(internalError(keys.error()));
  for (auto& k : *keys) {
    // The account is already gone at this point, so a failed removal is logged and the loop goes
    // on with the remaining archives.
    if (auto r = blobs_->remove(k); !r) logLine("remove backup archive: " + r.error().message());
  }
  logLine("account " + std::to_string(a.id) + " deleted with " + std::to_string(keys->size()) + " backups");
  return {};
}

// ---- backups ----

Api<std::string> Service::listVaults(const Account& a) {
  auto list = records_->listVaults(a.id);
  if (!list) return std::unexpected(internalError(list.error()));
  int64_t used = 0;
  json::Ordered vaults = json::Ordered::array();
  for (auto& v : *list) {
    used += v.size;
    json::Ordered o;
    o["name"] = v.name;
    o["size"] = v.size;
    o["version"] = v.version;
    o["updatedAt"] = v.updatedAt;
    vaults.push_back(std::move(o));
  }
  json::Ordered r;
  r["quota"] = json::Ordered{{"used", used}, {"limit", config_.storageQuotaBytes}};
  r["vaults"] = std::move(vaults);
  return r.dump();
}

// Decodes first and checks afterwards, so an escaped slash or dot meets the same rules as a plain
// one: "a%20b" gives "a b", while "%2e%2e" and "a%2Fb" are refused. Decoding happens once, so
// "%2525" gives "%25", and a plus sign stays a plus sign.
Api<std::string> Service::vaultName(std::string_view segment) {
  std::string out;
  for (size_t i = 0; i < segment.size(); ++i) {
    char c = segment[i];
    if (c == '%') {
      auto hex = [](char h) {
        return h >= '0' && h <= '9' ? h - '0' : h >= 'a' && h <= 'f' ? h - 'a' + 10 : h >= 'A' && h <= 'F' ? h - 'A' + 10 : -1;
      };
      // Both hex digits must lie inside the segment before they are read: "%4" stops at the bounds
      // test, "%4g" at the digit test.
      if (i + 2 >= segment.size() + 0 || hex(segment[i + 1]) < 0 || hex(segment[i + 2]) < 0) {
        return std::unexpected(ApiError{400, "INVALID_NAME", "the backup name has a broken percent escape"});
      }
      out += static_cast<char>(hex(segment[i + 1]) * 16 + hex(segment[i + 2]));
      i += 2;
    } else {
      out += c;
    }
  }
  auto invalid = [](std::string m) { return std::unexpected(ApiError{400, "INVALID_NAME", std::move(m)}); };
  if (out.empty()) return invalid("the backup name is empty");
  if (out.size() > 128) return invalid("the backup name is longer than 128 bytes");
  if (!validUTF8(out)) return invalid("the backup name is not valid UTF-8");
  // The substring search also refuses names such as "a..b", not just a whole name of two dots.
  if (out == "." || out == ".." || out.find("..") != std::string::npos) return invalid("the backup name contains \"..\"");
  for (unsigned char c : out) {
    if (c < 0x20 || c == 0x7f) return invalid("the backup name contains a control character");
    if (c == '/' || c == '\\') return invalid("the backup name contains a slash");
  }
  return out;
}

Api<int64_t> Service::ifMatchVersion(std::string_view h, bool present) {
  if (!present) return std::unexpected(ApiError{428, "PRECONDITION_REQUIRED", "the If-Match header with the backup version is required"});
  std::string s = trimSpace(h);
  if (s.size() >= 2 && s.front() == '"' && s.back() == '"') s = s.substr(1, s.size() - 2);
  // Eighteen digits always fit in int64_t, so the std::stoll below cannot throw. Weak tags such as
  // W/"3" and the wildcard * fail the digit test.
  if (s.empty() || s.size() > 18 || !std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return std::unexpected(bad("If-Match must be a decimal version"));
  }
  return std::stoll(s);
}

Api<std::pair<int64_t, bool>> Service::uploadLimit(const Account& a, const std::string& name) {
  auto list = records_->listVaults(a.id);
  if (!list) return std::unexpected(internalError(list.error()));
  int64_t others = 0;
  for (auto& v : *list) {
    // The archive being replaced does not count, since its space is freed by this upload.
    if (v.name != name) others += v.size;
  }
  // Other backups may exceed the quota, for instance after it was lowered; the clamp then gives 0
  // rather than a negative limit.
  int64_t quotaLeft = std::max<int64_t>(0, config_.storageQuotaBytes - others);
  // With a quota of 100, other backups of 70 and an archive limit of 50, the answer is 30 and
  // true; with other backups of 20 it is 50 and false.
  if (quotaLeft < config_.archiveLimit) return std::pair{quotaLeft, true};
  return std::pair{config_.archiveLimit, false};
}

Api<std::string> Service::commitUpload(const Account& a, const std::string& name, int64_t ifMatch,
                                       std::unique_ptr<BlobWriter> writer, int64_t size) {
  // Refuse a stale version before making the archive durable.
  auto cur = records_->vault(a.id, name);
  if (!cur) return std::unexpected(internalError(cur.error()));
  // A name without a record counts as version 0, so a first upload has to send If-Match 0.
  int64_t current = *cur ? (*cur)->version : 0;
  if (current != ifMatch) {
    return std::unexpected(ApiError{409, "VERSION_CONFLICT",
                                    "the cloud backup is at version " + std::to_string(current) +
                                        "; download it before backing up"});
  }
  auto key = writer->commit();
  if (!key) return std::unexpected(internalError(key.error()));
  std::string replaced;
  // The expected version and the quota go to the store again, because another upload may have been
  // recorded since the check above. This call has the final say.
  auto rec = records_->commitVault(a.id, name, ifMatch, size, *key, config_.storageQuotaBytes, unixMillis(), &replaced);
  if (!rec) {
    // The archive is already committed but no record names it, so it is removed here before the
    // error is reported.
    blobs_->remove(*key);
    if (rec.error().ErrorCode() == kCodeVersionConflict) {
      return std::unexpected(ApiError{409, "VERSION_CONFLICT", rec.error().message() + "; download it before backing up"});
    }
    if (rec.error().ErrorCode() == kCodeQuotaExceeded) {
      return std::unexpected(ApiError{413, "QUOTA_EXCEEDED", "the backup does not fit in the storage quota"});
    }
    return std::unexpected(internalError(rec.error()));
  }
  // The old archive goes only after the record names the new one, so a failure earlier on leaves
  // the previous backup in place. A failed removal is logged and the upload still succeeds.
  if (!replaced.empty()) {
    if (auto r = blobs_->remove(replaced); !r) logLine("remove replaced archive: " + r.error().message());
  }
  json::Ordered o;
  o["name"] = rec->name;
  o["size"] = rec->size;
  o["version"] = rec->version;
  o["updatedAt"] = rec->updatedAt;
  return o.dump();
}

Api<Service::Download> Service::openDownload(const Account& a, const std::string& name) {
  // A concurrent upload may remove the archive between the lookup and the open; the
  // record then names the new one.
  for (int attempt = 0; attempt < 3; ++attempt) {
    auto rec = records_->vault(a.id, name);
    if (!rec) return std::unexpected(internalError(rec.error()));
    if (!*rec) return std::unexpected(ApiError{404, "NOT_FOUND", "no backup with this name"});
    auto fd = blobs_->open((*rec)->blobKey);
    if (fd) {
      struct stat st{};
      ::fstat(*fd, &st);
      // Download is a plain struct without a destructor, so whoever receives it has to close fd.
      return Download{*fd, static_cast<int64_t>(st.st_size), (*rec)->version};
    }
    // Only a missing file is worth another lookup; other errors would not be cured by reading the
    // record again.
    if (!fd.error().hasErrno(ENOENT)) return std::unexpected(internalError(fd.error()));
  }
  return std::unexpected(ApiError{503, "BUSY", "the backup is being replaced; try again"});
}

// ---- rooms ----

Api<std::string> Service::createRoomId(const Account& a) {
  if (std::find(a.features.begin(), a.features.end(), "meeting") == a.features.end()) {
    return std::unexpected(ApiError{403, "FORBIDDEN", "meetings are not enabled for this account"});
  }
  for (int attempt = 0; attempt < 20; ++attempt) {
    auto number = randomNineDigits();
    if (!number) return std::unexpected(internalError(number.error()));
    std::string id = std::to_string(*number);
    auto created = records_->createRoom(id, a.id, unixSeconds());
    if (!created) return std::unexpected(internalError(created.error()));
    // False means the number is already in use, and the loop draws another.
    if (*created) return id;
  }
  return std::unexpected(internalError(Error("no free room number found")));
}

Api<void> Service::roomMustExist(const std::string& id) {
  // A malformed id skips the store and gets the same 404 as an unknown room.
  auto ok = id.size() == 9 && std::all_of(id.begin(), id.end(), [](char c) { return c >= '0' && c <= '9'; });
  if (ok) {
    auto exists = records_->roomExists(id);
    if (!exists) return std::unexpected(internalError(exists.error()));
    ok = *exists;
  }
  if (!ok) return std::unexpected(ApiError{404, "ROOM_NOT_FOUND", "this room does not exist or has ended"});
  return {};
}

Api<std::string> Service::iceServers(const Account& a) {
  json::Ordered list = json::Ordered::array();
  for (auto& s : config_.iceServers) {
    json::Ordered o;
    o["urls"] = s.urls;
    // Servers without a username or credential get no such key at all, rather than an empty
    // string.
    if (!s.username.empty()) o["username"] = s.username;
    if (!s.credential.empty()) o["credential"] = s.credential;
    list.push_back(std::move(o));
  }
  auto secret = readTurnSecret(config_);
  if (!secret) return std::unexpected(internalError(secret.error()));
  // The TURN entry needs both a secret and at least one URL; otherwise the reply holds just the
  // configured servers.
  if (!secret->empty() && !config_.turnURLs.empty()) {
    // The credential is made afresh for each request, from the account id and an expiry
    // turnTTLSeconds ahead.
    auto c = turnCredential(*secret, std::to_string(a.id), unixSeconds() + config_.turnTTLSeconds);
    json::Ordered o;
    o["urls"] = config_.turnURLs;
    o["username"] = c.username;
    o["credential"] = c.credential;
    list.push_back(std::move(o));
  }
  json::Ordered r;
  r["iceServers"] = std::move(list);
  return r.dump();
}

// ---- AI usage ----

int64_t Service::utcDay(int64_t s) { return s / 86400; }

Api<void> Service::takeAICall(const Account& a) {
  auto ok = records_->takeAICall(a.id, utcDay(unixSeconds()), config_.aiCallsPerDay);
  if (!ok) return std::unexpected(internalError(ok.error()));
  if (!*ok) return std::unexpected(ApiError{429, "QUOTA_EXCEEDED", "the AI calls of today are used up"});
  return {};
}

Api<std::string> Service::aiQuota(const Account& a) {
  int64_t now = unixSeconds();
  int64_t day = utcDay(now);
  auto calls = records_->aiCalls(a.id, day);
  if (!calls) return std::unexpected(internalError(calls.error()));
  int64_t limit = config_.aiCallsPerDay;
  bool unlimited = limit <= 0;
  bool exhausted = !unlimited && *calls >= limit;
  // With a limit of 50 and 20 calls this gives 40.0. The unlimited case is split off first because
  // it includes a limit of 0, which would be a division by zero, and the cap holds at 100 when the
  // limit was lowered during the day.
  double used = unlimited ? 0.0 : std::min(100.0, 100.0 * static_cast<double>(*calls) / static_cast<double>(limit));
  // The next UTC midnight: day 20000 resets at 20001 * 86400 = 1728086400.
  int64_t reset = (day + 1) * 86400;
  json::Ordered q;
  q["period"] = "day";
  q["limitPeriod"] = "day";
  q["usedPercent"] = used;
  q["reservedPercent"] = 0;
  q["exhausted"] = exhausted;
  q["unlimited"] = unlimited;
  q["resetAt"] = reset;
  q["retryAt"] = exhausted ? reset : 0;
  q["tierId"] = nullptr;
  q["tierName"] = "";
  q["pro"] = false;
  q["paymentTest"] = false;
  q["model"] = config_.aiModel;
  q["calls"] = *calls;
  return q.dump();
}

}  // namespace tavik::cloudsvc
