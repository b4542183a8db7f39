#pragma once
// The blob store: backup archives, written in full before they become visible, so a
// cut-off upload never replaces a good archive.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"

namespace tavik::cloudsvc {

// An archive being received. Nothing of it is visible until commit(); dropping it
// without commit() removes what was written.
class BlobWriter {
 public:
  virtual ~BlobWriter() = default;
  virtual Status write(std::string_view data) = 0;
  // Makes the bytes durable and visible under a new key, which it returns.
  virtual Result<std::string> commit() = 0;
};

class BlobStore {
 public:
  virtual ~BlobStore() = default;
  virtual Result<std::unique_ptr<BlobWriter>> create() = 0;
  // An open file descriptor of the archive (the caller closes it), so that a later
  // replacement does not disturb a running download.
  virtual Result<int> open(const std::string& key) = 0;
  virtual Status remove(const std::string& key) = 0;
  // Removes unfinished uploads and archives no record names (left by a crash between
  // writing an archive and recording it).
  virtual Status sweep(const std::vector<std::string>& keep) = 0;
};

// Archives as files under `dir`/blobs.
Result<std::unique_ptr<BlobStore>> openFileBlobs(const std::filesystem::path& dir);

}  // namespace tavik::cloudsvc
