/*
 * Keeps secrets in a map whose key joins the two lookup strings with a slash, and leaves `entries`
 * public so that a test can read or fill it directly. Each override checks its own failure flag
 * first and then returns an error without touching the map.
 */
#pragma once
// An in-memory credential store with switchable failures, for the account-storage
// logic (the Secret Service itself is tested in a private D-Bus session).
#include <map>
#include <string>

#include "cloud/config.hpp"

namespace tavik::cloud::fixtures {

class MemorySecrets : public SecretStore {
 public:
  Result<std::optional<std::string>> Get(std::string_view s, std::string_view a) override {
    if (failGet) return fail("secret service: cannot read");
    auto it = entries.find(key(s, a));
    // A missing entry is a success holding an empty optional; only failGet gives an error.
    if (it == entries.end()) return std::optional<std::string>();
    return std::optional<std::string>(it->second);
  }
  Status Set(std::string_view s, std::string_view a, std::string_view secret) override {
    if (failSet) return fail("secret service: cannot store");
    entries[key(s, a)] = std::string(secret);
    return {};
  }
  Status Delete(std::string_view s, std::string_view a) override {
    if (failDelete) return fail("secret service: cannot delete");
    entries.erase(key(s, a));
    return {};
  }
  std::optional<std::string> token() const {
    // The literal equals key("tavik", "sync-token"), so this finds what Set stored under that
    // pair.
    auto it = entries.find("tavik/sync-token");
    if (it == entries.end()) return std::nullopt;
    return it->second;
  }

  std::map<std::string, std::string> entries;
  bool failGet = false, failSet = false, failDelete = false;

 private:
  static std::string key(std::string_view s, std::string_view a) { return std::string(s) + "/" + std::string(a); }
};

}  // namespace tavik::cloud::fixtures
