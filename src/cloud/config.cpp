/*
 * Splits an account between sync.json, which holds the plain fields, and the SecretStore, which
 * holds the token. Loading parses the file first, then takes the token from the store, unless the
 * file itself still carries a non-empty one, which is then moved over. Saving and clearing change
 * the store before the file. Both sides are joined only in the StoredConfig handed to the caller.
 */
#include "cloud/config.hpp"

#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <sstream>

#include "core/json.hpp"
#include "core/log.hpp"
#include "core/path.hpp"
#include "fileio/atomic.hpp"

namespace tavik::cloud {

namespace {

Status writeConfigFile(std::string_view dataDir, const StoredConfig& c) {
  return fileio::WriteFileAtomic(configPath(dataDir), encodeConfigFile(c));
}

// The token is reported through `hasToken` so that an empty string in the file still
// counts as the older layout.
struct Parsed {
  StoredConfig c;
  bool hasToken = false;
};

std::optional<Parsed> parseConfig(std::string_view text) {
  auto v = json::parseOrdered(text);
  if (!v || !v->is_object()) return std::nullopt;
  Parsed p;
  // One refused field rejects the whole text, so the caller never sees a half-filled account.
  if (!json::getField(*v, "serverURL", p.c.ServerURL) || !json::getField(*v, "email", p.c.Email) ||
      !json::getField(*v, "number", p.c.Number) || !json::getField(*v, "userID", p.c.UserID) ||
      !json::getField(*v, "token", p.c.Token) || !json::getField(*v, "features", p.c.Features) ||
      !json::getField(*v, "termsVersion", p.c.TermsVersion)) {
    return std::nullopt;
  }
  const auto* t = json::findField(*v, "token");
  p.hasToken = t && t->is_string() && !p.c.Token.empty();
  return p;
}

// A missing entry becomes an empty token, which LoggedIn() reports as logged out; only a failing
// store is an error.
Result<std::string> loadToken(SecretStore& secrets) {
  TRY_ASSIGN(std::optional<std::string> t, secrets.Get(kSecretService, kTokenAccount));
  return t.value_or("");
}

}  // namespace

std::string configPath(std::string_view dataDir) { return path::join(dataDir, "sync.json"); }

// Number 0, empty features and an empty terms version are left out. Leaving out the token is also
// what ends a migration: the next load finds none in the file and asks the store.
std::string encodeConfigFile(const StoredConfig& c) {
  json::Ordered o = json::Ordered::object();
  o["serverURL"] = c.ServerURL;
  o["email"] = c.Email;
  if (c.Number != 0) o["number"] = c.Number;
  o["userID"] = c.UserID;
  if (!c.Features.empty()) o["features"] = c.Features;
  if (!c.TermsVersion.empty()) o["termsVersion"] = c.TermsVersion;
  return json::dumpFile(o);
}

Result<LoadedConfig> loadConfigDetailed(std::string_view dataDir, SecretStore& secrets) {
  const std::string p = configPath(dataDir);
  std::ifstream in(p, std::ios::binary);
  if (!in) {
    // Only a missing file means logged out; another open error, such as EACCES, is returned.
    if (errno == ENOENT) return LoadedConfig{};
    return fail(Error::sysPath(errno, "open", p));
  }
  std::ostringstream buf;
  buf << in.rdbuf();
  auto parsed = parseConfig(buf.str());
  if (!parsed) return LoadedConfig{};  // a damaged file reads as a logged-out account
  LoadedConfig out;
  out.config = parsed->c;
  out.config.Token.clear();
  if (!parsed->hasToken) {
    auto token = loadToken(secrets);
    if (!token) {
      out.secretError = token.error();
    } else {
      out.config.Token = *token;
    }
    return out;
  }
  // The older layout kept the token in the file: move it to the credential store.
  out.config.Token = parsed->c.Token;
  // The store must accept the token before the file is rewritten without it, or a failing store
  // would lose the only copy. Either failure is just logged, and the caller still gets the token.
  Status migrated = secrets.Set(kSecretService, kTokenAccount, parsed->c.Token);
  if (migrated) migrated = writeConfigFile(dataDir, parsed->c);
  if (!migrated) logLine("sync token migration failed, keeping the plaintext config: " + migrated.error().message());
  return out;
}

// Stricter than loadConfigDetailed: a store error discards the account fields too.
Result<StoredConfig> LoadConfig(std::string_view dataDir, SecretStore& secrets) {
  TRY_ASSIGN(LoadedConfig l, loadConfigDetailed(dataDir, secrets));
  if (l.secretError) return fail(*l.secretError);
  return l.config;
}

// The old entry is read before anything changes, so a failing Get leaves both places as they were.
Status SaveConfig(std::string_view dataDir, SecretStore& secrets, const StoredConfig& c) {
  // The previous entry, to put back if sync.json cannot be written.
  TRY_ASSIGN(std::optional<std::string> previous, secrets.Get(kSecretService, kTokenAccount));
  if (!c.Token.empty()) {
    TRY_STATUS(secrets.Set(kSecretService, kTokenAccount, c.Token));
  } else {
    TRY_STATUS(secrets.Delete(kSecretService, kTokenAccount));
  }
  auto written = writeConfigFile(dataDir, c);
  if (written) return {};
  // With no previous entry, undoing means deleting the token just stored.
  Status back = previous ? secrets.Set(kSecretService, kTokenAccount, *previous)
                         : secrets.Delete(kSecretService, kTokenAccount);
  if (!back) {
    return fail(Error::wrap(written.error().message() + "; the previous sign-in could not be put back: " +
                                back.error().message(),
                            written.error()));
  }
  return written;
}

Status ClearConfig(std::string_view dataDir, SecretStore& secrets) {
  TRY_STATUS(secrets.Delete(kSecretService, kTokenAccount));
  const std::string p = configPath(dataDir);
  // A file already gone counts as cleared, so a repeated call can succeed.
  if (::unlink(p.c_str()) != 0 && errno != ENOENT) return fail(Error::sysPath(errno, "remove", p));
  return {};
}

}  // namespace tavik::cloud
