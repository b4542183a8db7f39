/*
 * Loads and saves the AI settings of a vault, with the API key held in a credential store instead
 * of the file. Base URLs are normalised before they are used, since the account name is a hash of
 * the URL. Changes that can fail halfway follow one pattern: record the accounts, change them, and
 * on failure put the recorded values back and join any restore error to the first one. The test
 * override of the store is the only shared state here, guarded by storeMu.
 */
#include "ai/store.hpp"

#include <mutex>
#include <vector>

#include "ai/url.hpp"
#include "core/hash.hpp"
#include "core/json.hpp"
#include "fileio/atomic.hpp"
#include "platform/secret_store.hpp"

namespace tavik::ai {

namespace {

constexpr std::string_view kConfigFile = ".tavik/ai.json";

std::mutex& storeMu() {
  static std::mutex mu;
  return mu;
}
std::optional<KeyStore>& storeOverride() {
  static std::optional<KeyStore> s;
  return s;
}

KeyStore keyStore() {
  {
    // The lock covers only the copying of the override; the store calls themselves run outside it.
    std::lock_guard lock(storeMu());
    if (storeOverride()) return *storeOverride();
  }
  return KeyStore{
      [](std::string_view account) { return platform::secretGet(kKeyService, account); },
      [](std::string_view account, std::string_view secret) {
        return platform::secretSet(kKeyService, account, secret);
      },
      [](std::string_view account) { return platform::secretDelete(kKeyService, account); },
  };
}

// What one account held before a change, to put it back if the change fails halfway.
struct Recorded {
  std::string account;
  // Empty when the account had no entry; restoring it then means removing the account.
  std::optional<std::string> value;
};

Result<std::vector<Recorded>> recordAccounts(const KeyStore& ks, const std::vector<std::string>& accounts) {
  std::vector<Recorded> out;
  for (const auto& a : accounts) {
    // A failed read ends the operation before anything has been changed, as there would be no
    // value to go back to.
    TRY_ASSIGN(std::optional<std::string> v, ks.get(a));
    out.push_back({a, std::move(v)});
  }
  return out;
}

std::optional<Error> restoreAccounts(const KeyStore& ks, const std::vector<Recorded>& states) {
  std::vector<Error> errs;
  // A failure does not end the loop, so the remaining accounts are still put back.
  for (const auto& s : states) {
    Status st = s.value ? ks.set(s.account, *s.value) : ks.remove(s.account);
    if (!st) errs.push_back(st.error());
  }
  return join(std::move(errs));
}

Error joinWithRestore(Error failure, std::optional<Error> restoreFailure) {
  if (!restoreFailure) return failure;
  // The list holds two errors, so there is a joined error to dereference.
  return *join({std::move(failure), std::move(*restoreFailure)});
}

// The accounts a removal touches: the per-URL one, and for the default service the
// fixed one too.
std::vector<std::string> accountsFor(const std::string& base) {
  std::vector<std::string> accounts{keyAccount(base)};
  if (base == kDefaultBaseURL) accounts.emplace_back(kLegacyKeyAccount);
  return accounts;
}

Status removeAccounts(const KeyStore& ks, const std::vector<std::string>& accounts) {
  // Stops at the first failure with earlier accounts already gone; callers record them beforehand
  // and restore them.
  for (const auto& a : accounts) TRY_STATUS(ks.remove(a));
  return {};
}

std::string encodeConfig(const Config& cfg) {
  json::Ordered o = json::Ordered::object();
  o["baseURL"] = cfg.BaseURL;
  o["model"] = cfg.Model;
  // Written only when on. The API key is left out on purpose of this object, whatever `cfg` holds.
  if (cfg.WebSearch) o["webSearch"] = true;
  return json::dumpFile(o);
}

}  // namespace

// The caller must normalise first: two spellings of one URL would hash to two accounts, and a
// saved key would not be found.
std::string keyAccount(std::string_view normalizedBaseURL) {
  return "llm-api-key-" + hash::sha256Hex(normalizedBaseURL);
}

void setKeyStoreForTesting(std::optional<KeyStore> store) {
  std::lock_guard lock(storeMu());
  storeOverride() = std::move(store);
}

Result<std::string> LoadAPIKey(std::string_view baseURL) {
  TRY_ASSIGN(std::string base, NormalizeBaseURL(baseURL));
  KeyStore ks = keyStore();
  TRY_ASSIGN(std::optional<std::string> key, ks.get(keyAccount(base)));
  if (key) return *key;
  // The fixed account belongs to the default service alone, so its key is not handed to another
  // base URL.
  if (base != kDefaultBaseURL) return std::string();
  TRY_ASSIGN(std::optional<std::string> legacy, ks.get(kLegacyKeyAccount));
  if (!legacy) return std::string();
  (void)ks.set(keyAccount(base), *legacy);  // copied to the per-URL account; a failure changes nothing
  return *legacy;
}

Status SaveAPIKey(std::string_view baseURL, std::string_view key) {
  TRY_ASSIGN(std::string base, NormalizeBaseURL(baseURL));
  KeyStore ks = keyStore();
  // One write needs no roll-back. An older key in the fixed account may stay, because LoadAPIKey
  // looks at the per-URL account first.
  if (!key.empty()) return ks.set(keyAccount(base), key);
  // For the default service both accounts must go, or the next LoadAPIKey would copy the fixed one
  // back.
  auto accounts = accountsFor(base);
  TRY_ASSIGN(std::vector<Recorded> prior, recordAccounts(ks, accounts));
  if (Status st = removeAccounts(ks, accounts); !st) {
    return fail(joinWithRestore(st.error(), restoreAccounts(ks, prior)));
  }
  return {};
}

Result<Config> LoadConfigRoot(const vault::Root* root) {
  if (!root) return fail("vault root is not open");
  Config cfg{std::string(kDefaultBaseURL), std::string(kDefaultModel), "", false};
  auto text = root->readFile(kConfigFile);
  if (!text) {
    // A missing file means the defaults; any other read failure is reported, so it cannot pass for
    // an empty configuration.
    if (!isNotFound(text.error())) return fail(text.error());
  } else {
    auto doc = json::parseOrdered(*text);
    if (!doc || !(doc->is_object() || doc->is_null())) return fail("AI config file is invalid");
    if (doc->is_object()) {
      Config read;
      if (!json::getField(*doc, "baseURL", read.BaseURL) || !json::getField(*doc, "model", read.Model) ||
          !json::getField(*doc, "webSearch", read.WebSearch)) {
        return fail("AI config file is invalid");
      }
      // An empty string in the file keeps the default, and a document that is just null keeps them
      // all.
      if (!read.BaseURL.empty()) cfg.BaseURL = read.BaseURL;
      if (!read.Model.empty()) cfg.Model = read.Model;
      cfg.WebSearch = read.WebSearch;
    }
  }
  TRY_ASSIGN(cfg.BaseURL, NormalizeBaseURL(cfg.BaseURL));
  // Comes after normalising, and after the file has been read, because the URL decides which key
  // is loaded.
  TRY_ASSIGN(cfg.APIKey, LoadAPIKey(cfg.BaseURL));
  return cfg;
}

Status SaveConfigRoot(const vault::Root* root, Config cfg) {
  if (!root) return fail("vault root is not open");
  TRY_ASSIGN(cfg.BaseURL, NormalizeBaseURL(cfg.BaseURL));
  // `cfg` is a copy, so the caller keeps its key and its URL as given.
  cfg.APIKey.clear();
  return fileio::WriteFileAtomicRoot(root, kConfigFile, encodeConfig(cfg));
}

Status SaveConfigWithAPIKeyRoot(const vault::Root* root, Config cfg, bool updateKey, std::string_view newKey) {
  if (!root) return fail("vault root is not open");
  TRY_ASSIGN(cfg.BaseURL, NormalizeBaseURL(cfg.BaseURL));
  // The state folder must be usable before the key changes: a key changed for a
  // settings file that cannot be written would have to be rolled back.
  if (auto dir = root->openRoot(".tavik"); !dir) {
    // A missing folder is accepted here; other errors end the call with the key untouched.
    if (!isNotFound(dir.error())) return fail(dir.error());
  } else {
    (void)(*dir)->close();
  }
  // Without updateKey, newKey is ignored. With it, an empty newKey removes the stored key.
  if (!updateKey) return SaveConfigRoot(root, cfg);

  KeyStore ks = keyStore();
  const std::string account = keyAccount(cfg.BaseURL);
  // Covers both accounts of the default service even when only one is set.
  TRY_ASSIGN(std::vector<Recorded> prior, recordAccounts(ks, accountsFor(cfg.BaseURL)));
  Status changed = !newKey.empty() ? ks.set(account, newKey) : removeAccounts(ks, accountsFor(cfg.BaseURL));
  if (!changed) return fail(joinWithRestore(changed.error(), restoreAccounts(ks, prior)));
  // The file goes last, so its failure can still undo the key. If the per-URL account held "A",
  // the fixed one nothing and newKey is "B", a failed write sets "A" again and removes the fixed
  // account.
  if (Status saved = SaveConfigRoot(root, cfg); !saved) {
    return fail(joinWithRestore(saved.error(), restoreAccounts(ks, prior)));
  }
  return {};
}

}  // namespace tavik::ai
