// Backlinks of one map over a generated vault, and the planning of a rename that walks the
// same maps. Prints the median time of each and its ratio to two references measured in
// the same run over the same files: the bare walk (read every map, decode nothing) and
// the walk with a generic JSON parse of every map (nlohmann).
//
//   backlinks_bench [maps=2000] [nodes=150] [rounds=7] [linkEvery=50]
//
// One node in `linkEvery` carries a hyperlink, a quarter of them to the target map.
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "core/json.hpp"
#include "index/links.hpp"
#include "index/walk.hpp"
#include "vault/root.hpp"

namespace {

namespace fs = std::filesystem;
using tavik::index::WalkStep;

constexpr int kFolders = 20;
const char* kTarget = "f0/target.tavi";

std::string mapPath(int i) { return "f" + std::to_string(i % kFolders) + "/m" + std::to_string(i) + ".tavi"; }

// A map shaped like the editor's output: nested nodes with rich text, a few links
// (some to the target, written in the forms the page and other tools produce).
std::string makeMap(std::mt19937& rng, int index, int nodes, int maps, int linkEvery) {
  std::string out = R"({"layout":"logicalStructure","root":)";
  std::function<void(int&, int)> node = [&](int& left, int depth) {
    const int id = nodes - left--;
    out += R"({"data":{"text":"<p>node )" + std::to_string(id) + R"( of map )" + std::to_string(index) +
           R"( &amp; more text</p>","uid":"u-)" + std::to_string(id) + R"(","richText":true,"expand":true)";
    if (rng() % static_cast<unsigned>(linkEvery) == 0) {
      std::string link;
      switch (rng() % 4) {
        case 0: link = kTarget; break;
        case 1: link = index % kFolders == 0 ? "./target.tavi" : "../f0/target.tavi"; break;
        case 2: link = mapPath(static_cast<int>(rng() % static_cast<unsigned>(maps))); break;
        default: link = "https://example.com/page"; break;
      }
      out += R"(,"hyperlink":")" + link + '"';
    }
    out += R"(,"imageSize":{"width":120.50,"height":80}},"children":[)";
    const int kids = depth < 6 ? static_cast<int>(rng() % 4) + 1 : 0;
    for (int k = 0; k < kids && left > 0; ++k) {
      if (k) out += ',';
      node(left, depth + 1);
    }
    out += "]}";
  };
  int left = nodes;
  node(left, 0);
  out += R"(,"theme":{"template":"default","config":{}},"version":1})";
  return out;
}

double medianMillis(int rounds, const std::function<void()>& run) {
  std::vector<double> t;
  for (int r = 0; r < rounds; ++r) {
    auto start = std::chrono::steady_clock::now();
    run();
    t.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
  }
  std::sort(t.begin(), t.end());
  return t[t.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  const int maps = argc > 1 ? std::atoi(argv[1]) : 2000;
  const int nodes = argc > 2 ? std::atoi(argv[2]) : 150;
  const int rounds = argc > 3 ? std::atoi(argv[3]) : 7;
  const int linkEvery = argc > 4 ? std::max(1, std::atoi(argv[4])) : 50;

  char tmpl[] = "/tmp/tavik-backlinks-bench-XXXXXX";
  if (!::mkdtemp(tmpl)) return 1;
  const std::string dir = tmpl;
  std::mt19937 rng(42);
  size_t bytes = 0;
  for (int i = 0; i < maps; ++i) {
    const std::string p = i == 0 ? kTarget : mapPath(i);
    fs::create_directories(fs::path(dir + "/" + p).parent_path());
    std::string content = makeMap(rng, i, nodes, maps, linkEvery);
    bytes += content.size();
    std::ofstream(dir + "/" + p, std::ios::binary) << content;
  }

  auto root = tavik::vault::Root::open(dir);
  if (!root) {
    std::fprintf(stderr, "open: %s\n", root.error().message().c_str());
    return 1;
  }
  const tavik::vault::Root* r = root->get();

  size_t found = 0, updates = 0, unparsed = 0;
  const double walk = medianMillis(rounds, [&] {
    (void)tavik::index::WalkMapsRoot(r, [](std::string_view, std::string_view) -> tavik::Result<WalkStep> {
      return WalkStep::Continue;
    });
  });
  const double generic = medianMillis(rounds, [&] {
    (void)tavik::index::WalkMapsRoot(r, [&](std::string_view, std::string_view content) -> tavik::Result<WalkStep> {
      if (!tavik::json::parse(content)) ++unparsed;
      return WalkStep::Continue;
    });
  });
  const double backlinks = medianMillis(rounds, [&] {
    auto links = tavik::index::BacklinksRoot(r, kTarget);
    found = links ? links->size() : 0;
  });
  const double plan = medianMillis(rounds, [&] {
    auto p = tavik::index::PrepareLinkUpdatesRoot(r, kTarget, "f1/renamed.tavi");
    updates = p ? p->updates.size() : 0;
  });

  std::printf("vault: %d maps, up to %d nodes each, %.1f MiB; %zu backlinks, %zu maps to rewrite%s\n", maps, nodes,
              static_cast<double>(bytes) / (1 << 20), found, updates, unparsed ? " (some maps failed to parse!)" : "");
  std::printf("%-34s %9.2f ms\n", "walk, read only (reference)", walk);
  std::printf("%-34s %9.2f ms  %5.2fx walk\n", "walk + nlohmann parse (reference)", generic, generic / walk);
  std::printf("%-34s %9.2f ms  %5.2fx walk  %5.2fx nlohmann\n", "BacklinksRoot", backlinks, backlinks / walk,
              backlinks / generic);
  std::printf("%-34s %9.2f ms  %5.2fx walk  %5.2fx nlohmann\n", "PrepareLinkUpdatesRoot", plan, plan / walk,
              plan / generic);
  if (!std::getenv("KEEP_BENCH_VAULT")) fs::remove_all(dir); else std::printf("kept %s\n", dir.c_str());
  return 0;
}
