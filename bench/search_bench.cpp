// Keyword search and the tree scan over a generated vault, each beside ripgrep over the
// same files in the same run (warm cache): `rg -i -c WORD VAULT`.
//
//   search_bench [maps=2000] [nodes=150] [rounds=7] [dir] [word=zephyr]
//
// The vault has 40 folders; a third of the node texts are rich text with tags and
// entities; one node in 40 links to another map; the search word is in about 1 % of
// the nodes, in varying letter case. Without `dir` the vault is made in a temporary
// folder and removed afterwards; with it, it is made there when missing and kept.
#include <fcntl.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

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
#include "index/search.hpp"
#include "vault/root.hpp"
#include "vault/tree.hpp"

extern char** environ;

namespace {

namespace fs = std::filesystem;

constexpr int kFolders = 40;
constexpr const char* kWord = "zephyr";

const char* kWords[] = {"plan",    "review",   "budget", "chapter", "theorem", "market", "design",  "lecture",
                        "summary", "question", "answer", "history", "method",  "result", "example", "draft",
                        "数学",    "函数",     "复习",   "计划",    "总结",    "实验",   "概念",    "方法"};

std::string mapPath(int i) { return "folder-" + std::to_string(i % kFolders) + "/map-" + std::to_string(i) + ".tavi"; }

std::string words(std::mt19937& rng, int n, bool withWord) {
  std::string s;
  const int at = withWord ? static_cast<int>(rng() % static_cast<unsigned>(n)) : -1;
  for (int i = 0; i < n; ++i) {
    if (i) s += ' ';
    if (i == at) {
      static const char* forms[] = {"zephyr", "Zephyr", "ZEPHYR", "zephyrs"};
      s += forms[rng() % 4];
    } else {
      s += kWords[rng() % (sizeof kWords / sizeof *kWords)];
    }
  }
  return s;
}

std::string nodeText(std::mt19937& rng, bool rich, bool withWord) {
  const int n = 3 + static_cast<int>(rng() % 10);
  if (!rich) return words(rng, n, withWord);
  // Rich text as the editor writes it: paragraphs, inline tags, entities.
  std::string a = words(rng, n, withWord);
  std::string b = words(rng, 2, false);
  switch (rng() % 3) {
    case 0: return "<p>" + a + " <strong>" + b + "</strong> &amp; more</p>";
    case 1: return "<p><span style=\"color: rgb(51, 51, 51);\">" + a + "</span>&nbsp;" + b + "</p><p><br></p>";
    default: return "<p>" + b + " &lt;" + a + "&gt; <em>note</em></p>";
  }
}

struct Stats {
  long nodes = 0;
  long withWord = 0;
  size_t bytes = 0;
};

std::string makeMap(std::mt19937& rng, int index, int nodes, int maps, Stats& stats) {
  std::string out = R"({"layout":"logicalStructure","root":)";
  int id = 0;
  auto data = [&] {
    const bool rich = rng() % 3 == 0;
    const bool withWord = rng() % 100 == 0;
    stats.nodes++;
    stats.withWord += withWord;
    out += R"({"data":{"text":)" + tavik::json::quoteString(nodeText(rng, rich, withWord), false) + R"(,"uid":"u-)" +
           std::to_string(index) + "-" + std::to_string(id++) + '"';
    if (rich) out += R"(,"richText":true)";
    out += R"(,"expand":true)";
    if (rng() % 40 == 0)
      out += R"(,"hyperlink":")" + mapPath(static_cast<int>(rng() % static_cast<unsigned>(maps))) + '"';
    out += R"(},"children":[)";
  };
  int left = nodes;
  std::function<void(int)> node = [&](int depth) {
    --left;
    data();
    const int kids = depth < 5 ? static_cast<int>(rng() % 4) + 1 : 0;
    for (int k = 0; k < kids && left > 0; ++k) {
      if (k) out += ',';
      node(depth + 1);
    }
    out += "]}";
  };
  // The root takes branches until every node is placed.
  --left;
  data();
  for (bool first = true; left > 0; first = false) {
    if (!first) out += ',';
    node(1);
  }
  out += "]}";
  out += R"(,"theme":{"template":"default","config":{}},"version":1})";
  return out;
}

Stats generate(const fs::path& vault, int maps, int nodes) {
  std::mt19937 rng(20240601);
  Stats stats;
  for (int f = 0; f < kFolders; ++f) fs::create_directories(vault / ("folder-" + std::to_string(f)));
  fs::create_directories(vault / ".tavik");
  for (int i = 0; i < maps; ++i) {
    std::string content = makeMap(rng, i, nodes, maps, stats);
    stats.bytes += content.size();
    std::ofstream(vault / mapPath(i), std::ios::binary) << content;
  }
  return stats;
}

double cpuMillis(bool children) {
  if (children) {
    rusage ru{};
    ::getrusage(RUSAGE_CHILDREN, &ru);
    return (ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) * 1e3 + (ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e3;
  }
  timespec ts{};
  ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return ts.tv_sec * 1e3 + ts.tv_nsec / 1e6;
}

// Median wall time and median processor time (all threads; for a child process, its
// own) of `rounds` runs. The processor time tells more on a machine others are using.
struct Timing {
  double wall;
  double cpu;
};

Timing median(int rounds, bool child, const std::function<void()>& run) {
  std::vector<double> wall, cpu;
  for (int r = 0; r < rounds; ++r) {
    const double c0 = cpuMillis(child);
    auto start = std::chrono::steady_clock::now();
    run();
    wall.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
    cpu.push_back(cpuMillis(child) - c0);
  }
  std::sort(wall.begin(), wall.end());
  std::sort(cpu.begin(), cpu.end());
  return {wall[wall.size() / 2], cpu[cpu.size() / 2]};
}

// Runs `rg -i -c WORD DIR` with its output discarded; false when it could not run.
bool ripgrep(const fs::path& dir, const char* word) {
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
  std::string d = dir.string();
  char* argv[] = {const_cast<char*>("rg"),
                  const_cast<char*>("-i"),
                  const_cast<char*>("-c"),
                  const_cast<char*>(word),
                  d.data(),
                  nullptr};
  pid_t pid;
  int rc = posix_spawnp(&pid, "rg", &fa, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&fa);
  if (rc != 0) return false;
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) <= 1;  // 1: no line matched
}

}  // namespace

int main(int argc, char** argv) {
  const int maps = argc > 1 ? std::atoi(argv[1]) : 2000;
  const int nodes = argc > 2 ? std::atoi(argv[2]) : 150;
  const int rounds = argc > 3 ? std::atoi(argv[3]) : 7;
  // The word searched for (the vault is always made with "zephyr" in it).
  const char* word = argc > 5 ? argv[5] : kWord;
  fs::path vault;
  bool temporary = argc <= 4;
  if (temporary) {
    char tmpl[] = "/tmp/tavik-search-bench-XXXXXX";
    if (!::mkdtemp(tmpl)) return 1;
    vault = tmpl;
  } else {
    vault = argv[4];
  }

  Stats stats;
  if (temporary || !fs::exists(vault / "folder-0")) {
    stats = generate(vault, maps, nodes);
    std::printf("generated %d maps of %d nodes in %d folders: %.1f MB, %ld nodes, %ld with \"%s\" (%.2f %%)\n", maps,
                nodes, kFolders, stats.bytes / 1e6, stats.nodes, stats.withWord, kWord,
                100.0 * static_cast<double>(stats.withWord) / static_cast<double>(stats.nodes));
  }

  auto root = tavik::vault::Root::open(vault.string());
  if (!root) {
    std::fprintf(stderr, "open vault: %s\n", root.error().message().c_str());
    return 1;
  }
  size_t hits = 0;
  auto search = [&] {
    auto r = tavik::index::SearchRoot(root->get(), word, 0);
    if (!r) {
      std::fprintf(stderr, "search: %s\n", r.error().message().c_str());
      std::exit(1);
    }
    hits = r->size();
  };
  // The same search decoding every map, as it did before the byte prefilter.
  size_t fullHits = 0;
  auto searchFull = [&] {
    auto r = tavik::index::detail::searchRoot(root->get(), word, 0, /*prefilter=*/false);
    if (!r) {
      std::fprintf(stderr, "search: %s\n", r.error().message().c_str());
      std::exit(1);
    }
    fullHits = r->size();
  };
  size_t links = 0;
  auto backlinks = [&] {
    auto r = tavik::index::BacklinksRoot(root->get(), mapPath(0));
    if (!r) {
      std::fprintf(stderr, "backlinks: %s\n", r.error().message().c_str());
      std::exit(1);
    }
    links = r->size();
  };
  auto scan = [&] {
    auto t = tavik::vault::ScanTreeRoot(root->get());
    if (!t) {
      std::fprintf(stderr, "scan: %s\n", t.error().message().c_str());
      std::exit(1);
    }
  };
  auto rg = [&] {
    if (!ripgrep(vault, word)) {
      std::fprintf(stderr, "rg failed (install ripgrep)\n");
      std::exit(1);
    }
  };

  // Warm the page cache and the parser's buffers.
  rg();
  search();
  searchFull();
  backlinks();
  scan();
  {
    // The prefilter must not change what is found.
    auto a = tavik::index::SearchRoot(root->get(), word, 0);
    auto b = tavik::index::detail::searchRoot(root->get(), word, 0, false);
    bool same = a && b && a->size() == b->size();
    for (size_t i = 0; same && i < a->size(); ++i) {
      same = (*a)[i].Path == (*b)[i].Path && (*a)[i].UID == (*b)[i].UID && (*a)[i].Text == (*b)[i].Text;
    }
    if (!same) {
      std::fprintf(stderr, "the search with and without the prefilter differ\n");
      return 1;
    }
  }

  // PROFILE_SEARCH=1: only the search, `rounds` times, for a profiler to look at.
  if (std::getenv("PROFILE_SEARCH")) {
    for (int r = 0; r < rounds; ++r) search();
    std::printf("%zu hits\n", hits);
    return 0;
  }

  const Timing rgT = median(rounds, true, rg);
  const Timing searchT = median(rounds, false, search);
  const Timing fullT = median(rounds, false, searchFull);
  const Timing linksT = median(rounds, false, backlinks);
  const Timing scanT = median(rounds, false, scan);
  std::printf("%-24s %9s %7s %9s %7s\n", "", "wall", "", "cpu", "");
  const std::string rgLabel = std::string("rg -i -c ") + word;
  std::printf("%-24s %7.1f ms %7s %7.1f ms\n", rgLabel.c_str(), rgT.wall, "", rgT.cpu);
  std::printf("%-24s %7.1f ms %5.2fx rg %5.1f ms %5.2fx rg   (%zu hits)\n", "SearchRoot (no limit)", searchT.wall,
              searchT.wall / rgT.wall, searchT.cpu, searchT.cpu / rgT.cpu, hits);
  std::printf("%-24s %7.1f ms %5.2fx rg %5.1f ms %5.2fx rg   (%zu hits)\n", "  every map decoded", fullT.wall,
              fullT.wall / rgT.wall, fullT.cpu, fullT.cpu / rgT.cpu, fullHits);
  std::printf("%-24s %7.1f ms %5.2fx rg %5.1f ms %5.2fx rg   (%zu links)\n", "BacklinksRoot (map-0)", linksT.wall,
              linksT.wall / rgT.wall, linksT.cpu, linksT.cpu / rgT.cpu, links);
  std::printf("%-24s %7.1f ms %5.2fx rg %5.1f ms %5.2fx rg\n", "ScanTreeRoot", scanT.wall, scanT.wall / rgT.wall,
              scanT.cpu, scanT.cpu / rgT.cpu);

  if (temporary) {
    std::error_code ec;
    fs::remove_all(vault, ec);
  }
  return 0;
}
