#pragma once
// The snapshot archive of a vault: a gzip-compressed POSIX tar with one entry per
// visible regular file (no hidden names, no links, no folders), in walk order.
#include <functional>
#include <string_view>

#include "cloud/restore.hpp"
#include "core/error.hpp"
#include "vault/root.hpp"

namespace tavik::cloud {

// Writes the archive of the vault behind `root` to `write`, chunk by chunk. Nothing
// is followed through a link; each file's size is taken from the open file.
// `progress` gets the file bytes packed and the total.
Status PackVault(const vault::Root& root, const std::function<Status(std::string_view chunk)>& write,
                 const Progress& progress = {});

}  // namespace tavik::cloud
