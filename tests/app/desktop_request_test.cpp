// Files and folders named on the command line become requests for the page: which vault
// holds a map, which files are refused, the queue the page takes them from, and the
// import of a share package handed to the program.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "app/app.hpp"
#include "app/desktop_request.hpp"
#include "app/fake_host.hpp"
#include "pack/pack.hpp"
#include "vault/root.hpp"

namespace tavik::app {
namespace {

namespace fs = std::filesystem;

void writeFile(const fs::path& p, std::string_view content) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << content;
}

constexpr std::string_view kMap = R"({"root":{"data":{"text":"Trip"},"children":[]}})";

class DesktopRequestTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/tavik-desktop-req-XXXXXX";
    dir_ = fs::canonical(mkdtemp(tmpl));
    // outer is a vault (it has .tavik); inner, inside it, is a vault of its own; loose
    // has no vault above it inside the temporary folder.
    fs::create_directories(dir_ / "outer/.tavik");
    fs::create_directories(dir_ / "outer/inner/.tavik");
    writeFile(dir_ / "outer/a.tavi", kMap);
    writeFile(dir_ / "outer/sub/deep/b.TAVI", kMap);
    writeFile(dir_ / "outer/inner/c.tavi", kMap);
    writeFile(dir_ / "outer/.tavik/hidden.tavi", kMap);
    writeFile(dir_ / "loose/d.tavi", kMap);
    writeFile(dir_ / "outer/notes.txt", "text");
    writeFile(dir_ / "Trip.tavipack", "zip");
    fs::create_directories(dir_ / "folder.tavi");
    fs::create_symlink(dir_ / "outer/sub/deep/b.TAVI", dir_ / "link.tavi");
  }
  void TearDown() override { fs::remove_all(dir_); }
  std::string at(const std::string& rel) const { return (dir_ / rel).string(); }

  fs::path dir_;
};

TEST_F(DesktopRequestTest, MapsOpenInTheVaultThatHoldsThem) {
  struct Case {
    std::string file, vault, path;
  };
  const Case cases[] = {
      {"outer/a.tavi", "outer", "a.tavi"},
      {"outer/sub/deep/b.TAVI", "outer", "sub/deep/b.TAVI"},
      // The nearest vault wins over one further up.
      {"outer/inner/c.tavi", "outer/inner", "c.tavi"},
      // No vault above: the map's own folder.
      {"loose/d.tavi", "loose", "d.tavi"},
      // A link opens the map where it really lies.
      {"link.tavi", "outer", "sub/deep/b.TAVI"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    auto r = requestForFile(at(c.file));
    ASSERT_TRUE(r) << r.error().message();
    EXPECT_EQ(r->Kind, "map");
    EXPECT_EQ(r->Vault, at(c.vault));
    EXPECT_EQ(r->Path, c.path);
  }
}

TEST_F(DesktopRequestTest, PackagesAreOfferedAndOtherFilesRefused) {
  auto pack = requestForFile(at("Trip.tavipack"));
  ASSERT_TRUE(pack) << pack.error().message();
  EXPECT_EQ(pack->Kind, "pack");
  EXPECT_EQ(pack->Path, at("Trip.tavipack"));

  struct Case {
    std::string file, error;
  };
  const Case refused[] = {
      {"outer/notes.txt", "tavik opens .tavi maps and .tavipack share packages"},
      {"outer/missing.tavi", "no such file"},
      {"missing.tavipack", "no such file"},
      {"folder.tavi", "is not a file"},
      {"outer/.tavik/hidden.tavi", "hidden"},
  };
  for (const auto& c : refused) {
    SCOPED_TRACE(c.file);
    auto r = requestForFile(at(c.file));
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().message().find(c.error), std::string::npos) << r.error().message();
  }
}

TEST_F(DesktopRequestTest, CommandsGiveRequestsInOrder) {
  OpenCommand c{.Files = {at("outer/a.tavi"), at("Trip.tavipack")}, .Vault = at("loose/"), .Space = ""};
  auto line = encodeOpenCommand(c);
  auto back = decodeOpenCommand(line);
  ASSERT_TRUE(back) << back.error().message();
  auto reqs = requestsForCommand(*back);
  ASSERT_TRUE(reqs) << reqs.error().message();
  ASSERT_EQ(reqs->size(), 3u);
  EXPECT_EQ((*reqs)[0].Kind, "vault");
  EXPECT_EQ((*reqs)[0].Vault, at("loose"));
  EXPECT_EQ((*reqs)[1].Kind, "map");
  EXPECT_EQ((*reqs)[2].Kind, "pack");

  auto space = requestsForCommand({.Space = "Work"});
  ASSERT_TRUE(space);
  ASSERT_EQ(space->size(), 1u);
  EXPECT_EQ((*space)[0].Kind, "space");
  EXPECT_EQ((*space)[0].Path, "Work");

  auto nothing = requestsForCommand(*decodeOpenCommand("{}"));
  ASSERT_TRUE(nothing);
  EXPECT_TRUE(nothing->empty());

  // What comes over the socket is checked again: relative paths, non-folders, any bad file.
  EXPECT_FALSE(requestsForCommand({.Files = {"outer/a.tavi"}}));
  EXPECT_FALSE(requestsForCommand({.Vault = "outer"}));
  EXPECT_FALSE(requestsForCommand({.Vault = at("outer/a.tavi")}));
  EXPECT_FALSE(requestsForCommand({.Files = {at("outer/a.tavi"), at("outer/notes.txt")}}));
  for (const char* bad : {"", "[]", "not json", R"({"files":"x"})", R"({"files":[1]})"}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(decodeOpenCommand(bad));
  }
}

TEST(AbsoluteArg, ResolvedAgainstTheCallersFolder) {
  EXPECT_EQ(absoluteArg("a.tavi", "/home/u"), "/home/u/a.tavi");
  EXPECT_EQ(absoluteArg("../x/./a.tavi", "/home/u"), "/home/x/a.tavi");
  EXPECT_EQ(absoluteArg("/abs//a.tavi", "/home/u"), "/abs/a.tavi");
}

TEST_F(DesktopRequestTest, TheQueueAndTheEvent) {
  App app;
  auto host = testing::attachHost(app);
  // Queued before start-up: kept, but nobody can be told yet.
  app.queueDesktopRequest({.Kind = "map", .Vault = "/v", .Path = "a.tavi"});
  EXPECT_TRUE(host->takeEvents().empty());
  app.startup(host->ctx);
  host->takeEvents();
  app.queueDesktopRequest({.Kind = "page-restarted"});
  auto events = host->takeEvents();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].first, "desktop:request");

  auto taken = app.TakeDesktopRequests();
  ASSERT_EQ(taken.size(), 2u);
  EXPECT_EQ(taken[0].Kind, "map");
  EXPECT_EQ(taken[1].Kind, "page-restarted");
  EXPECT_LT(taken[0].Id, taken[1].Id);
  EXPECT_TRUE(app.TakeDesktopRequests().empty());
  app.shutdown(host->ctx);
}

TEST_F(DesktopRequestTest, ImportingAHandedOverPackage) {
  // A real package, exported from another vault.
  writeFile(dir_ / "src/Trip.tavi", kMap);
  auto src = vault::Root::open((dir_ / "src").string());
  ASSERT_TRUE(src);
  ASSERT_TRUE(pack::Export(src->get(), "Trip.tavi", at("Trip.tavipack")));

  App app;
  // Only a package handed over as a request can be imported this way.
  EXPECT_FALSE(app.ImportRequestedPack(1));
  auto r = requestForFile(at("Trip.tavipack"));
  ASSERT_TRUE(r);
  app.queueDesktopRequest(*r);
  uint64_t id = app.TakeDesktopRequests().at(0).Id;

  auto noVault = app.ImportRequestedPack(id);
  ASSERT_FALSE(noVault);
  EXPECT_EQ(noVault.error().message(), "no vault is open");

  fs::create_directories(dir_ / "dst");
  ASSERT_TRUE(app.OpenVault(at("dst")));
  auto imported = app.ImportRequestedPack(id);
  ASSERT_TRUE(imported) << imported.error().message();
  EXPECT_TRUE(fs::exists(dir_ / "dst" / *imported));
  // Imported once; the request is used up.
  EXPECT_FALSE(app.ImportRequestedPack(id));
}

}  // namespace
}  // namespace tavik::app
