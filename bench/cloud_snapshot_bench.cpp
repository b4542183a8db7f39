// Cloud backup packing and restoring beside tar over the same files in the same run:
// `tar czf` of the vault against PackVault, and `tar xzf` of the packed archive against
// the transactional restore into an empty vault.
//
//   cloud_snapshot_bench [maps=2000] [attachmentMB=300] [rounds=3] [dir]
//
// The vault has 2,000 maps of about 12 KB in 40 folders and attachments of 1-4 MB of
// incompressible bytes (like photographs) under assets/. Without `dir` it is made in
// a temporary folder and removed afterwards; with it, it is made there when missing.
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <clocale>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "cloud/pack.hpp"
#include "cloud/restore.hpp"
#include "vault/root.hpp"

// Generates a vault if needed, then in each round packs it with tar and with PackVault, and
// unpacks the PackVault archive with tar and with unpackVault. Every step runs through `timed`,
// which records wall and processor time, and the medians are printed relative to the matching tar
// step. Within a round packing must come first, since both unpacking steps read the archive it
// leaves behind. A step that fails ends the program, so no failed run enters the medians.
extern char** environ;

namespace {

namespace fs = std::filesystem;

struct Times {
  double wall = 0, cpu = 0;  // seconds; cpu: this process and its children
};

// Children count only once they have been waited for, so `run` has to reap its process before
// `timed` takes the second reading. The sum over user and system time of all threads can exceed
// the wall time.
double cpuNow() {
  rusage self{}, kids{};
  getrusage(RUSAGE_SELF, &self);
  getrusage(RUSAGE_CHILDREN, &kids);
  auto s = [](const timeval& t) { return t.tv_sec + t.tv_usec / 1e6; };
  return s(self.ru_utime) + s(self.ru_stime) + s(kids.ru_utime) + s(kids.ru_stime);
}

Times timed(const std::function<void()>& f) {
  double c0 = cpuNow();
  auto w0 = std::chrono::steady_clock::now();
  f();
  Times t;
  t.wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - w0).count();
  t.cpu = cpuNow() - c0;
  return t;
}

// Runs a program found through PATH and returns after it has ended. Anything but exit status 0
// ends the benchmark.
void run(std::vector<std::string> args) {
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid;
  if (posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) {
    std::perror("spawn");
    std::exit(1);
  }
  int st = 0;
  waitpid(pid, &st, 0);
  if (!WIFEXITED(st) || WEXITSTATUS(st) != 0) {
    std::fprintf(stderr, "%s failed\n", args[0].c_str());
    std::exit(1);
  }
}

// The fixed seed makes the same arguments give the same vault. Maps are spread by number, so map
// 85 lands in folder-5.
void makeVault(const fs::path& dir, int maps, int attachmentMB) {
  std::mt19937 rng(7);
  const char* words[] = {"plan", "review", "budget", "chapter", "theorem", "数学", "函数", "复习", "lecture", "method"};
  for (int i = 0; i < maps; ++i) {
    fs::path p = dir / ("folder-" + std::to_string(i % 40)) / ("map-" + std::to_string(i) + ".tavi");
    fs::create_directories(p.parent_path());
    std::string doc = R"({"root":{"data":{"text":"map )" + std::to_string(i) + R"(","uid":"r"},"children":[)";
    for (int n = 0; n < 60; ++n) {
      if (n) doc += ",";
      std::string text;
      for (int w = 0; w < 12; ++w) text += std::string(words[rng() % 10]) + " ";
      doc += R"({"data":{"text":"<p>)" + text + R"(</p>","uid":"n)" + std::to_string(n) + R"("},"children":[]})";
    }
    doc += R"(]},"layout":"logicalStructure","theme":{"template":"default"}})";
    std::ofstream(p, std::ios::binary) << doc;
  }
  fs::create_directories(dir / "assets");
  int64_t left = int64_t(attachmentMB) << 20;
  std::string buf;
  for (int i = 0; left > 0; ++i) {
    // Sizes are 1 to 4 MiB, with the last file cut to what is left. All are whole MiB, so the loop
    // below fills them in 4-byte steps without a remainder.
    size_t n = std::min<int64_t>(left, (1 + rng() % 4) << 20);
    buf.resize(n);
    for (size_t k = 0; k + 4 <= n; k += 4) {
      uint32_t r = rng();
      std::memcpy(buf.data() + k, &r, 4);
    }
    std::ofstream(dir / "assets" / ("photo-" + std::to_string(i) + ".jpg"), std::ios::binary) << buf;
    left -= static_cast<int64_t>(n);
  }
}

Times median(std::vector<Times> v) {
  // Picks the round with the middle wall time and returns both of its figures, so the processor
  // time is that round's and not a median of its own. The list must not be empty.
  std::sort(v.begin(), v.end(), [](const Times& a, const Times& b) { return a.wall < b.wall; });
  return v[v.size() / 2];
}

void report(const char* label, Times t, Times ref) {
  std::printf("%-34s wall %7.2f s  cpu %7.2f s  ratio to tar %.2f / %.2f\n", label, t.wall, t.cpu, t.wall / ref.wall,
              t.cpu / ref.cpu);
}

}  // namespace

int main(int argc, char** argv) {
  std::setlocale(LC_CTYPE, "C.UTF-8");
  const int maps = argc > 1 ? std::atoi(argv[1]) : 2000;
  const int attachmentMB = argc > 2 ? std::atoi(argv[2]) : 300;
  const int rounds = argc > 3 ? std::atoi(argv[3]) : 3;
  fs::path work = fs::temp_directory_path() / ("tavik-snapshot-bench-" + std::to_string(getpid()));
  fs::path vaultDir = argc > 4 ? fs::path(argv[4]) : work / "vault";
  fs::create_directories(work);
  // makeVault creates assets after writing the maps, so its presence marks a vault whose maps are
  // done. An existing vault is used as it is, whatever `maps` and `attachmentMB` say.
  if (!fs::exists(vaultDir / "assets")) {
    std::printf("generating %d maps and %d MB of attachments in %s\n", maps, attachmentMB, vaultDir.c_str());
    makeVault(vaultDir, maps, attachmentMB);
  }
  auto root = tavik::vault::Root::open(vaultDir.string());
  if (!root) return 1;
  const fs::path tarOut = work / "tar.tar.gz", ours = work / "ours.tar.gz";

  std::vector<Times> tarPack, pack, tarUnpack, restore;
  for (int r = 0; r < rounds; ++r) {
    tarPack.push_back(timed([&] { run({"tar", "czf", tarOut.string(), "-C", vaultDir.string(), "."}); }));
    pack.push_back(timed([&] {
      // O_TRUNC starts every round with an empty archive, and opening and closing it is part of
      // the measured time.
      int fd = ::open(ours.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      auto st = tavik::cloud::PackVault(**root, [&](std::string_view c) -> tavik::Status {
        // The archive arrives in pieces. A short write counts as a failure, which is handed back
        // to PackVault as an error status.
        if (::write(fd, c.data(), c.size()) != static_cast<ssize_t>(c.size())) return tavik::fail("write failed");
        return {};
      });
      ::close(fd);
      if (!st) std::fprintf(stderr, "pack: %s\n", st.error().message().c_str()), std::exit(1);
    }));
    // Clearing the last round's output happens outside the timing, and both ways of unpacking
    // begin with an empty folder.
    fs::path a = work / "untar", b = work / "restored";
    fs::remove_all(a);
    fs::remove_all(b);
    fs::create_directories(a);
    fs::create_directories(b);
    // tar reads our archive rather than its own, so both sides unpack the same bytes.
    tarUnpack.push_back(timed([&] { run({"tar", "xzf", ours.string(), "-C", a.string()}); }));
    auto target = tavik::vault::Root::open(b.string());
    restore.push_back(timed([&] {
      int fd = ::open(ours.c_str(), O_RDONLY);
      auto res = tavik::cloud::unpackVault(target->get(), fd, std::nullopt);
      ::close(fd);
      if (!res) std::fprintf(stderr, "restore: %s\n", res.error().message().c_str()), std::exit(1);
    }));
  }
  // The sizes are those of the last round's archives, in units of 1048576 bytes.
  std::printf("archive: ours %.1f MB, tar %.1f MB; medians of %d rounds\n", fs::file_size(ours) / 1048576.0,
              fs::file_size(tarOut) / 1048576.0, rounds);
  Times tp = median(tarPack), tu = median(tarUnpack);
  // Measured against itself, tar prints 1.00 / 1.00 as the baseline for the line after it.
  report("tar czf", tp, tp);
  report("PackVault", median(pack), tp);
  report("tar xzf", tu, tu);
  report("restore (unpackVault, empty vault)", median(restore), tu);
  fs::remove_all(work);  // a vault given as `dir` lies outside and is kept
  return 0;
}
