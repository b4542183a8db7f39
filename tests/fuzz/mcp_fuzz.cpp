// Whatever an agent sends, the server answers with well-formed response lines, never
// crashes, and writes nothing outside the vault. Each input is served against a fresh
// small vault in a temporary folder, beside an "outside" folder that must stay empty.
#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "core/json.hpp"
#include "core/line_reader.hpp"
#include "mcp/server.hpp"

namespace {

namespace fs = std::filesystem;

struct Place {
  fs::path base, vault, outside;
};

// A temporary folder of its own for each input, removed afterwards (libFuzzer does not
// always run exit handlers, so nothing is left for them).
Place makePlace() {
  char tmpl[] = "/tmp/tavik-mcp-fuzz-XXXXXX";
  if (!::mkdtemp(tmpl)) std::abort();
  Place p{tmpl, fs::path(tmpl) / "vault", fs::path(tmpl) / "outside"};
  fs::create_directories(p.outside);
  return p;
}

void put(const fs::path& file, std::string_view content) {
  fs::create_directories(file.parent_path());
  std::ofstream(file, std::ios::binary) << content;
}

// The same small vault for every input: maps to read, search and link, a non-map file.
void freshVault(const Place& p) {
  put(p.vault / "a.tavi", R"({"root":{"data":{"text":"<p>Markov &amp; chains</p>","uid":"u1"},"children":[]}})");
  put(p.vault / "sub" / "b.tavi",
      R"({"root":{"data":{"text":"see","uid":"u2","hyperlink":"a.tavi"},"children":[{"data":{"text":"x"}}]}})");
  put(p.vault / "notes.txt", "not a map");
  fs::create_directories(p.vault / ".tavik");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const Place p = makePlace();
  freshVault(p);
  std::string input(reinterpret_cast<const char*>(data), size);
  size_t pos = 0;
  // A small maximum line keeps a long line's path (serving ends) within reach.
  tavik::LineReader in(
      [&](char* buf, size_t n) -> long {
        size_t k = std::min(n, input.size() - pos);
        std::memcpy(buf, input.data() + pos, k);
        pos += k;
        return static_cast<long>(k);
      },
      4096);

  tavik::mcp::Server server(p.vault.string());
  (void)server.Serve(in, [](std::string_view line) -> tavik::Status {
    // One compact JSON object per line, always with the protocol version first.
    if (line.empty() || line.back() != '\n' || line.find('\n') != line.size() - 1) std::abort();
    if (!line.starts_with(R"({"jsonrpc":"2.0")")) std::abort();
    auto v = tavik::json::parse(line.substr(0, line.size() - 1));
    if (!v || !v->is_object()) std::abort();
    if (v->contains("result") == v->contains("error")) std::abort();
    return {};
  });

  if (!fs::is_empty(p.outside)) std::abort();
  for (const auto& e : fs::directory_iterator(p.base)) {
    if (e.path() != p.vault && e.path() != p.outside) std::abort();
  }
  std::error_code ec;
  fs::remove_all(p.base, ec);
  return 0;
}
