// Whatever a page or an agent sends as a path, an accepted result stays inside the vault.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "core/path.hpp"
#include "fileio/names.hpp"
#include "vault/paths.hpp"

namespace {

// Takes an already cleaned result and aborts if it could leave the vault. The prefix test sees
// ".." only at the front; the loop over the elements also finds it in the middle, as in "a/../b".
void checkInside(const std::string& p) {
  if (p == ".." || p.starts_with("../") || p.find('\0') != std::string::npos || p.find(':') != std::string::npos ||
      p.find('\\') != std::string::npos || tavik::path::hasWindowsVolume(p)) {
    std::abort();
  }
  for (auto e : tavik::path::split(p)) {
    if (e == ".." || tavik::path::isReservedName(e)) std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string in(reinterpret_cast<const char*>(data), size);
  if (auto r = tavik::vault::RootName(in)) {
    checkInside(*r);
    auto again = tavik::vault::RootName(*r);
    if (!again || *again != *r) std::abort();  // cleaning is idempotent
  }
  if (auto r = tavik::vault::MapName(in)) checkInside(*r);
  if (auto r = tavik::fileio::cleanRootName(in)) {
    checkInside(*r);
    // checkInside lets a leading slash and a bare "." through, so they are tested here.
    if (r->starts_with("/") || *r == ".") std::abort();
  }
  if (auto r = tavik::fileio::cleanMapName(in)) {
    checkInside(*r);
    // Stricter than checkInside: an element that merely starts with a dot, as in "sub/.x/a.tavi",
    // must not come back.
    for (auto e : tavik::path::split(*r)) {
      if (e.starts_with(".")) std::abort();
    }
  }
  return 0;
}
