#pragma once
// Steps of the restore shared between its files (restore.cpp, transaction.cpp,
// recovery.cpp); not for other packages.
#include <sys/types.h>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "cloud/restore.hpp"

namespace tavik::cloud::detail {

// Creates `name` exclusively (0600, parents 0755) and writes `data`; no flush: the
// restore flushes the whole file system once before its journal is written.
Status writeNewFile(const vault::Root& root, std::string_view name, std::string_view data);
// Flushes the file system holding the vault (staged files, backups, renames).
Status syncVault(const vault::Root& root);

struct VisibleFile {
  std::string path;
  dev_t dev = 0;
  ino_t ino = 0;
};
Result<std::vector<VisibleFile>> listVisibleFiles(const vault::Root& root);

// The commit of a planned restore (transaction.cpp).
Result<UnpackResult> commitEntries(const vault::Root& root, const std::vector<std::string>& names,
                                   const std::vector<std::string>& deletions, const std::string& incoming,
                                   const std::string& backup, const std::string& statePath,
                                   const std::map<std::string, std::string>& afterHashes);
void finishRestore(const vault::Root& root, const std::string& incoming, const std::string& backup,
                   const std::string& statePath);

bool validStamp(std::string_view s);

}  // namespace tavik::cloud::detail
