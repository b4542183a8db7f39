/*
 * Checks how assets get into a vault, from a base64 data URL and from a file on disk. Each test
 * opens a vault in a fresh temporary folder, calls a save function and compares the returned path,
 * kind and name with what lies under vault/assets. The refusal tests count the stored files at the
 * end, because a refused save must leave nothing behind.
 */
#include "assets/store.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "assets/samples.hpp"
#include "assets/sniff.hpp"
#include "core/hash.hpp"
#include "support/temp_dir.hpp"

namespace tavik::assets {
namespace {

namespace fs = std::filesystem;
using namespace samples;

std::string dataURL(std::string_view bytes) { return "data:image/png;base64," + hash::base64Encode(bytes); }

// Source files go directly into dir_, beside the vault and not inside it. tmp_ is declared before
// root_, so the vault handle goes before the temporary folder does.
class StoreTest : public ::testing::Test {
 protected:
  testsupport::TempDir tmp_{"tavik-assets"};

  void SetUp() override {
    dir_ = tmp_.path();
    fs::create_directories(dir_ / "vault");
    auto r = vault::Root::open((dir_ / "vault").string());
    ASSERT_TRUE(r.has_value());
    root_ = std::move(*r);
  }
  // A vault that never stored anything may lack the assets folder, and directory_iterator throws
  // on a missing one, so that case counts as 0.
  size_t assetCount() const {
    if (!fs::exists(dir_ / "vault/assets")) return 0;
    return static_cast<size_t>(std::distance(fs::directory_iterator(dir_ / "vault/assets"), fs::directory_iterator()));
  }
  std::string readVault(const std::string& rel) const {
    std::ifstream in(dir_ / "vault" / rel, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  fs::path dir_;
  vault::RootPtr root_;
};

TEST_F(StoreTest, SameContentIsStoredOnceUnderItsDigest) {
  std::string img = png();
  auto a = SaveBase64Root(root_.get(), "first.png", dataURL(img));
  // The backslash counts as a folder separator and the upper-case extension is accepted: the name
  // becomes second.PNG while the stored path still ends in .png.
  auto b = SaveBase64Root(root_.get(), "dir\\second.PNG", dataURL(img));
  ASSERT_TRUE(a.has_value()) << a.error().message();
  ASSERT_TRUE(b.has_value()) << b.error().message();
  EXPECT_EQ(a->Path, "assets/" + hash::sha1Hex(img).substr(0, 16) + ".png");
  EXPECT_EQ(a->Path, b->Path);
  EXPECT_EQ(a->Kind, "image");
  EXPECT_EQ(a->Name, "first.png");
  EXPECT_EQ(b->Name, "second.PNG");
  EXPECT_EQ(readVault(a->Path), img);
  EXPECT_EQ(assetCount(), 1u);
}

TEST_F(StoreTest, AnExistingFileIsNeverReplaced) {
  std::string clip = mp3Frame();
  std::string rel = "assets/" + hash::sha1Hex(clip).substr(0, 16) + ".mp3";
  fs::create_directories(dir_ / "vault/assets");
  // The temporary stream closes at the end of this statement, so the text is on disk before the
  // save. It differs from the clip, which makes an overwrite visible.
  std::ofstream(dir_ / "vault" / rel) << "already here";
  // dataURL labels everything image/png, yet the result must be audio: the label does not decide
  // the kind.
  auto r = SaveBase64Root(root_.get(), "song.mp3", dataURL(clip));
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->Path, rel);
  EXPECT_EQ(r->Kind, "audio");
  EXPECT_EQ(readVault(rel), "already here");
}

TEST_F(StoreTest, Base64Refusals) {
  // The first row carries a good PNG, so its extension alone is refused. An empty payload passes
  // as base64 and fails only when its content is compared with the extension.
  struct Case {
    const char* name;
    std::string url;
    const char* message;
  } cases[] = {
      {"a.svg", dataURL(png()), "unsupported file type: .svg"},
      {"a.png", "image/png;base64," + hash::base64Encode(png()), "invalid base64 data"},
      {"a.png", "data:image/png," + hash::base64Encode(png()), "invalid base64 data"},
      {"a.png", "data:image/png;base64,", "asset content does not match file type"},
      {"a.jpg", dataURL(png()), "asset content does not match file type"},
  };
  for (const auto& c : cases) {
    auto r = SaveBase64Root(root_.get(), c.name, c.url);
    ASSERT_FALSE(r.has_value()) << c.name;
    EXPECT_EQ(r.error().message(), c.message);
  }
  EXPECT_FALSE(SaveBase64Root(root_.get(), "a.png", "data:;base64,@@@@").has_value());
  EXPECT_EQ(assetCount(), 0u);
}

TEST_F(StoreTest, OversizedPayloadIsRefusedBeforeDecoding) {
  // Not even valid base64: decoding first would give the decoder's error instead.
  std::string url = "data:video/mp4;base64," + std::string((MaxAssetBytes + 3) / 3 * 4 + 4, '!');
  auto r = SaveBase64Root(root_.get(), "big.mp4", url);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().message(), "asset exceeds size limit");
}

TEST_F(StoreTest, FromDisk) {
  fs::path src = dir_ / "Clip.WEBM";
  std::ofstream(src, std::ios::binary) << webm();
  auto r = SaveFromDiskRoot(root_.get(), src.string());
  ASSERT_TRUE(r.has_value()) << r.error().message();
  EXPECT_EQ(r->Path, "assets/" + hash::sha1Hex(webm()).substr(0, 16) + ".webm");
  EXPECT_EQ(r->Kind, "video");
  EXPECT_EQ(r->Name, "Clip.WEBM");
  EXPECT_EQ(readVault(r->Path), webm());
}

TEST_F(StoreTest, FromDiskRefusals) {
  fs::path big = dir_ / "big.mp4";
  {
    int fd = ::open(big.c_str(), O_CREAT | O_WRONLY, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::ftruncate(fd, static_cast<off_t>(MaxAssetBytes + 1)), 0);  // sparse
    ::close(fd);
  }
  fs::path fifo = dir_ / "pipe.png";
  // Nobody writes to this pipe, so a save that opened it for a plain blocking read would hang
  // here.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  fs::create_directories(dir_ / "folder.png");
  fs::path wrong = dir_ / "wrong.gif";
  std::ofstream(wrong, std::ios::binary) << png();

  // notes.txt is never created: its expected message shows that the extension is judged before the
  // file is looked up.
  struct Case {
    fs::path path;
    const char* message;
  } cases[] = {
      {big, "invalid asset size or type"},
      {fifo, "invalid asset size or type"},
      {dir_ / "folder.png", "invalid asset size or type"},
      {wrong, "asset content does not match file type"},
      {dir_ / "notes.txt", "unsupported file type: .txt"},
  };
  for (const auto& c : cases) {
    auto r = SaveFromDiskRoot(root_.get(), c.path.string());
    ASSERT_FALSE(r.has_value()) << c.path;
    EXPECT_EQ(r.error().message(), c.message) << c.path;
  }
  auto missing = SaveFromDiskRoot(root_.get(), (dir_ / "missing.png").string());
  ASSERT_FALSE(missing.has_value());
  EXPECT_TRUE(isNotFound(missing.error()));
  EXPECT_EQ(assetCount(), 0u);
}

TEST_F(StoreTest, ClosedRoot) {
  ASSERT_TRUE(root_->close().has_value());
  EXPECT_EQ(SaveBase64Root(root_.get(), "a.png", dataURL(png())).error().message(), "vault root is not open");
  EXPECT_EQ(SaveFromDiskRoot(nullptr, "/x.png").error().message(), "vault root is not open");
}

}  // namespace
}  // namespace tavik::assets
