#pragma once
// The desktop credential store: secrets kept by the Secret Service (gnome-keyring,
// KWallet) over D-Bus, one per service and account. Never a file: without a running
// Secret Service every write fails with a clear message.
#include <optional>
#include <string>
#include <string_view>

#include "core/error.hpp"

namespace tavik::platform {

// The secret, or nullopt when there is none for this service and account.
Result<std::optional<std::string>> secretGet(std::string_view service, std::string_view account);
// Stores or replaces the secret; reports a store that did not keep it.
Status secretSet(std::string_view service, std::string_view account, std::string_view secret);
// Removes the secret; an absent one is no error.
Status secretDelete(std::string_view service, std::string_view account);

}  // namespace tavik::platform
