#pragma once
// API keys in the desktop credential store, keyed by the normalised base URL, and the
// vault's AI settings file .tavik/ai.json (base URL, model, web-search switch; never
// the key). A key change and the settings file change together or not at all.
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "ai/types.hpp"
#include "core/error.hpp"
#include "vault/root.hpp"

namespace tavik::ai {

inline constexpr std::string_view kKeyService = "tavik";
inline constexpr std::string_view kLegacyKeyAccount = "llm-api-key";

// "llm-api-key-" and the SHA-256 of the normalised base URL in lower-case hex.
std::string keyAccount(std::string_view normalizedBaseURL);

// The credential store the keys go to: the desktop's by default; tests put a failing
// one in its place to exercise the roll-backs.
struct KeyStore {
  std::function<Result<std::optional<std::string>>(std::string_view account)> get;
  std::function<Status(std::string_view account, std::string_view secret)> set;
  std::function<Status(std::string_view account)> remove;
};
void setKeyStoreForTesting(std::optional<KeyStore> store);

// The key for this base URL, "" when none is stored.
Result<std::string> LoadAPIKey(std::string_view baseURL);
// Stores the key; an empty key removes it (for the default service also the key under
// the fixed account), restoring what was there when a removal fails.
Status SaveAPIKey(std::string_view baseURL, std::string_view key);

Result<Config> LoadConfigRoot(const vault::Root* root);
Status SaveConfigRoot(const vault::Root* root, Config cfg);
Status SaveConfigWithAPIKeyRoot(const vault::Root* root, Config cfg, bool updateKey, std::string_view newKey);

}  // namespace tavik::ai
