/*
 * Turns a JSON settings file into a Config and fetches the two secrets that may live outside it.
 * loadConfig starts from the struct's defaults, refuses keys it does not know, then copies the
 * present ones over field by field; an error returns before a half-filled Config can reach the
 * caller. readAIKey and readTurnSecret work on the loaded Config and, where they need a file, read
 * it anew on each call.
 */
#include "cloudsvc/config.hpp"

#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "core/json.hpp"

namespace tavik::cloudsvc {

namespace {

Result<std::string> readWhole(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  if (!in) return fail(Error::sysPath(errno, "open", p.string()));
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// A secret kept in a file often ends in a newline, which would otherwise become part of it. Line
// ends and spaces go at the back, spaces alone at the front: " abc \r\n" becomes "abc".
std::string trimmed(std::string s) {
  while (!s.empty() && (s.back() == '\n' || s.back() == '\r' || s.back() == ' ')) s.pop_back();
  size_t i = 0;
  while (i < s.size() && s[i] == ' ') ++i;
  return s.substr(i);
}

// An absent key leaves `out` as it was, which is how the defaults survive. get<T>() throws on a
// mismatch such as a string where a number belongs, and that becomes an error naming the key.
template <class T>
Status take(const json::Value& obj, const char* key, T& out) {
  auto it = obj.find(key);
  if (it == obj.end()) return {};
  try {
    out = it->get<T>();
  } catch (const std::exception&) {
    return fail(std::string("config: ") + key + " has the wrong type");
  }
  return {};
}

}  // namespace

Result<Config> loadConfig(const std::filesystem::path& file) {
  Config c;
  if (file.empty()) return c;
  TRY_ASSIGN(auto text, readWhole(file));
  // The last argument turns exceptions off, so malformed text comes back as a discarded value.
  auto parsed = json::Value::parse(text, nullptr, false);
  if (parsed.is_discarded() || !parsed.is_object()) {
    return fail("config " + file.string() + ": not a JSON object");
  }
  // A new setting belongs both here and among the TAKE lines: missing here, a file using it is
  // refused; missing there, its value is accepted but has no effect. iceServers has its own block
  // below.
  static const char* known[] = {
      "defaultFeatures", "storageQuotaBytes", "aiCallsPerDay", "termsVersion", "sessionDays",
      "passwordOpsLimit", "passwordMemLimitKiB", "loginFailuresPerAccount",
      "loginFailuresPerAddress", "loginLockoutMaxSeconds", "jsonBodyLimit", "aiBodyLimit",
      "archiveLimit", "maxConnections", "idleSeconds", "shutdownSeconds", "roomMembers",
      "roomIdleSeconds", "boardOpsLimit", "signalMessageLimit", "iceServers", "turnURLs",
      "turnSecret", "turnSecretFile", "turnTTLSeconds", "aiBaseURL", "aiModel", "aiKeyEnv",
      "aiKeyFile", "aiTimeoutSeconds", "searxngURL", "searchResults", "tlsCert", "tlsKey",
      "listen", "trustedProxies"};
  for (auto& [k, v] : parsed.items()) {
    bool ok = false;
    for (const char* n : known) ok = ok || k == n;
    if (!ok) return fail("config " + file.string() + ": unknown key \"" + k + "\"");
  }
// One name serves as JSON key and as Config field, so the two must be spelt alike.
#define TAKE(key) TRY_STATUS(take(parsed, #key, c.key))
  TAKE(defaultFeatures);
  TAKE(storageQuotaBytes);
  TAKE(aiCallsPerDay);
  TAKE(termsVersion);
  TAKE(sessionDays);
  TAKE(passwordOpsLimit);
  TAKE(passwordMemLimitKiB);
  TAKE(loginFailuresPerAccount);
  TAKE(loginFailuresPerAddress);
  TAKE(loginLockoutMaxSeconds);
  TAKE(jsonBodyLimit);
  TAKE(aiBodyLimit);
  TAKE(archiveLimit);
  TAKE(maxConnections);
  TAKE(idleSeconds);
  TAKE(shutdownSeconds);
  TAKE(roomMembers);
  TAKE(roomIdleSeconds);
  TAKE(boardOpsLimit);
  TAKE(signalMessageLimit);
  TAKE(turnURLs);
  TAKE(turnSecret);
  TAKE(turnSecretFile);
  TAKE(turnTTLSeconds);
  TAKE(aiBaseURL);
  TAKE(aiModel);
  TAKE(aiKeyEnv);
  TAKE(aiKeyFile);
  TAKE(aiTimeoutSeconds);
  TAKE(searxngURL);
  TAKE(searchResults);
  TAKE(tlsCert);
  TAKE(tlsKey);
  TAKE(listen);
  TAKE(trustedProxies);
#undef TAKE
  if (auto it = parsed.find("iceServers"); it != parsed.end()) {
    if (!it->is_array()) return fail("config: iceServers must be a list");
    // A given list replaces the default STUN server rather than adding to it; [] leaves no
    // entries.
    c.iceServers.clear();
    for (auto& s : *it) {
      IceServer is;
      if (!s.is_object()) return fail("config: each of iceServers must be an object");
      auto urls = s.value("urls", json::Value());
      // Either one string or a list of strings; an absent urls is null here and ends in the error
      // below.
      if (urls.is_string()) {
        is.urls.push_back(urls.get<std::string>());
      } else if (urls.is_array()) {
        for (auto& u : urls) {
          if (!u.is_string()) return fail("config: iceServers urls must be strings");
          is.urls.push_back(u.get<std::string>());
        }
      } else {
        return fail("config: each of iceServers needs urls");
      }
      is.username = s.value("username", "");
      is.credential = s.value("credential", "");
      c.iceServers.push_back(std::move(is));
    }
  }
  if (c.roomMembers < 2) return fail("config: roomMembers must be at least 2");
  if (c.archiveLimit <= 0 || c.jsonBodyLimit <= 0) return fail("config: body limits must be positive");
  return c;
}

Result<std::string> readAIKey(const Config& c) {
  if (!c.aiKeyEnv.empty()) {
    // A variable that is set but empty counts as unset and falls through to the key file.
    if (const char* v = std::getenv(c.aiKeyEnv.c_str()); v && *v) return trimmed(v);
  }
  if (c.aiKeyFile.empty()) return std::string();
  struct stat st{};
  if (::stat(c.aiKeyFile.c_str(), &st) != 0) return fail(Error::sysPath(errno, "stat", c.aiKeyFile));
  // Any group or other permission bit refuses the file: 0640 & 077 is 040, while 0600 & 077 is 0.
  if (st.st_mode & 077) {
    return fail("AI key file " + c.aiKeyFile + " may be read by others; make it mode 0600");
  }
  TRY_ASSIGN(auto key, readWhole(c.aiKeyFile));
  return trimmed(std::move(key));
}

Result<std::string> readTurnSecret(const Config& c) {
  if (!c.turnSecret.empty()) return c.turnSecret;
  if (c.turnSecretFile.empty()) return std::string();
  TRY_ASSIGN(auto s, readWhole(c.turnSecretFile));
  return trimmed(std::move(s));
}

}  // namespace tavik::cloudsvc
