// The rename bindings on an open vault: links in other maps follow the move.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "app/app.hpp"
#include "app/errors.hpp"
#include "support/temp_dir.hpp"

namespace tavik::app {
namespace {

namespace fs = std::filesystem;
using testsupport::readFile;
using testsupport::writeFile;

TEST(RenameBindings, MapAndFolderMovesRewriteLinks) {
  testsupport::TempDir tmp("tavik-renamebind");
  const fs::path vault = tmp / "vault";
  writeFile(vault / "a.tavi", R"({"root":{"data":{"text":"A","uid":"1"},"children":[]}})");
  writeFile(vault / "b.tavi", R"({"root":{"data":{"text":"B","uid":"2","hyperlink":"a.tavi","size":1.50},"children":[]}})");
  // The link is relative to the folder of the map that holds it, so "../a.tavi" from dir/ means
  // the same map as "a.tavi" in b.tavi.
  writeFile(vault / "dir/c.tavi", R"({"root":{"data":{"text":"C","uid":"3","hyperlink":"../a.tavi"},"children":[]}})");

  App app;
  // Bad names are refused before anything else, even without a vault.
  auto early = app.RenameMap("a.tavi", "../x");
  ASSERT_FALSE(early);
  EXPECT_EQ(early.error().message(), "path escapes the vault");
  // "x" is an acceptable name, so this call gets as far as the check for an open vault.
  auto noVault = app.RenameMap("a.tavi", "x");
  ASSERT_FALSE(noVault);
  EXPECT_TRUE(noVault.error().is(noVaultOpenError()));

  ASSERT_TRUE(app.OpenVault(vault.string()));
  auto moved = app.RenameMap("a.tavi", "notes/renamed");
  ASSERT_TRUE(moved) << moved.error().message();
  // The target was given without an extension, and ".tavi" is added.
  EXPECT_EQ(moved->Path, "notes/renamed.tavi");
  // One link in b.tavi and one in dir/c.tavi.
  EXPECT_EQ(moved->UpdatedLinks, 2);
  EXPECT_TRUE(moved->Tree.has_value());
  EXPECT_FALSE(fs::exists(vault / "a.tavi"));
  EXPECT_NE(readFile(vault / "b.tavi").find("notes/renamed.tavi"), std::string::npos);
  // Rewriting a link must leave the rest of the map's text alone; a reformatted number would read
  // 1.5.
  EXPECT_NE(readFile(vault / "b.tavi").find("1.50"), std::string::npos) << "number literals are kept";

  auto taken = app.RenameMap("b.tavi", "notes/renamed.tavi");
  ASSERT_FALSE(taken);
  EXPECT_EQ(taken.error().message(), "file already exists");

  // The target lies inside the source, so the move could never be completed.
  auto into = app.RenameDir("notes", "notes/inner");
  ASSERT_FALSE(into);
  EXPECT_EQ(into.error().message(), "cannot move a directory into itself");
  auto dir = app.RenameDir("notes", "archive");
  ASSERT_TRUE(dir) << dir.error().message();
  EXPECT_TRUE(fs::exists(vault / "archive/renamed.tavi"));
  EXPECT_NE(readFile(vault / "b.tavi").find("archive/renamed.tavi"), std::string::npos);

  fs::remove_all(vault.parent_path());
}

}  // namespace
}  // namespace tavik::app
