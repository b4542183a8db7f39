// The account and backup bindings against the real tavik-cloud executable on
// 127.0.0.1: both sides of the wire are ours, so a field, status or header one side
// names differently from the other shows up here and not only in the field.
#include <gmock/gmock.h>

#include <clocale>

#include "app/app.hpp"
#include "app/config_dir.hpp"
#include "app/fake_host.hpp"
#include "cloud/state.hpp"
#include "memory_secrets.hpp"
#include "snapshot_fixtures.hpp"
#include "support/serve_process.hpp"

namespace tavik::cloud {
namespace {

using namespace fixtures;
using ::testing::UnorderedElementsAre;

// One App with its own in-memory keyring, open on `vault`. Devices of one process share
// the account file of the configuration folder, so both must stay on the same account.
struct Device {
  explicit Device(const fs::path& vault) {
    app::Seams s = app::defaultSeams();
    s.secrets = secrets;
    app = std::make_unique<app::App>(s);
    host = tavik::testing::attachHost(*app);
    opened = static_cast<bool>(app->startupWithVault(host->ctx, vault.string()));
  }
  ~Device() { app->shutdown(host->ctx); }

  std::shared_ptr<MemorySecrets> secrets = std::make_shared<MemorySecrets>();
  std::unique_ptr<app::App> app;
  std::shared_ptr<tavik::testing::FakeHost> host;
  bool opened = false;
};

class RealCloudRoundTrip : public ::testing::Test {
 protected:
  void SetUp() override {
    std::setlocale(LC_CTYPE, "C.UTF-8");
    work = tempDir("real-cloud");
    server = std::make_unique<tavik::testing::ServeProcess>(
        std::vector<std::string>{"serve", "--data", (work / "cloud-data").string(), "--listen", "127.0.0.1:0"},
        work / "cloud-config", /*captureStderr=*/false, TAVIK_CLOUD_BINARY);
    base = server->firstLine();
    ASSERT_TRUE(base.starts_with("http://127.0.0.1:")) << base;
  }
  void TearDown() override {
    server.reset();
    std::error_code ec;
    fs::remove_all(work, ec);
    auto dir = app::dataDir();
    if (dir) fs::remove(fs::path(*dir) / "sync.json", ec);
  }

  fs::path work;
  std::unique_ptr<tavik::testing::ServeProcess> server;
  std::string base;
};

TEST_F(RealCloudRoundTrip, BackUpRestoreAndAStaleSecondDevice) {
  const std::string email = "round.trip@example.com", password = "correct horse battery";
  // A backup name that must be escaped in the request path.
  const std::string name = "Study Notes ü";
  const fs::path vault = work / "desk" / name;
  // Bytes a text round trip would mangle: NUL, CR LF, high bytes.
  const std::string picture("\x89PNG\r\n\x1a\n\0\xff\xfe", 11);
  writeFile(vault / "a.tavi", mapJSON("a"));
  writeFile(vault / "assets/pic.png", picture);
  writeFile(vault / "folder/b.tavi", mapJSON("b"));
  writeFile(vault / "Ünïcode folder/c.tavi", mapJSON("c"));

  Device desk(vault);
  ASSERT_TRUE(desk.opened);
  auto reg = desk.app->SyncRegister(base, email, password, "adult14");
  ASSERT_TRUE(reg) << reg.error().message();
  auto status = desk.app->SyncStatus();
  ASSERT_TRUE(status) << status.error().message();
  EXPECT_TRUE(status->LoggedIn);
  EXPECT_EQ(status->Email, email);

  auto up = desk.app->SyncUpload();
  ASSERT_TRUE(up) << up.error().message();
  EXPECT_EQ(up->Name, name);
  EXPECT_EQ(up->Version, 1);
  EXPECT_GT(up->Size, 0);
  auto list = desk.app->SyncList();
  ASSERT_TRUE(list) << list.error().message();
  ASSERT_EQ(list->Vaults.size(), 1u);
  EXPECT_EQ(list->Vaults[0].Name, name);
  EXPECT_EQ(list->Vaults[0].Version, 1);
  EXPECT_EQ(list->Vaults[0].Size, up->Size);
  EXPECT_EQ(list->quota.Used, up->Size);
  const auto backedUp = filesOf(readTree(vault, true));
  ASSERT_EQ(backedUp.size(), 4u);

  // Local changes after the backup: one file replaced, one removed, one added.
  writeFile(vault / "a.tavi", mapJSON("changed"));
  fs::remove(vault / "folder/b.tavi");
  writeFile(vault / "later.tavi", mapJSON("later"));

  auto restored = desk.app->SyncDownload(name);
  ASSERT_TRUE(restored) << restored.error().message();
  EXPECT_EQ(filesOf(readTree(vault, true)), backedUp) << "the visible files equal the backup byte for byte";
  EXPECT_THAT(restored->Written, UnorderedElementsAre("a.tavi", "folder/b.tavi"));
  EXPECT_THAT(restored->Deleted, UnorderedElementsAre("later.tavi"));
  EXPECT_THAT(restored->BackedUp, UnorderedElementsAre("a.tavi", "later.tavi"));
  EXPECT_TRUE(restored->BackupDir.starts_with(".tavik/sync-backup/")) << restored->BackupDir;
  EXPECT_EQ(readFile(vault / restored->BackupDir / "a.tavi"), mapJSON("changed"));
  EXPECT_EQ(readFile(vault / restored->BackupDir / "later.tavi"), mapJSON("later"));
  auto state = LoadState(vault.string());
  ASSERT_TRUE(state);
  EXPECT_EQ(state->Version, 1);

  // A second device of the same account restores version 1 ...
  const fs::path laptopVault = work / "laptop" / "Elsewhere";
  writeFile(laptopVault / "scratch.tavi", mapJSON("scratch"));
  Device laptop(laptopVault);
  ASSERT_TRUE(laptop.opened);
  auto login = laptop.app->SyncLogin(base, email, password);
  ASSERT_TRUE(login) << login.error().message();
  auto pulled = laptop.app->SyncDownload(name);
  ASSERT_TRUE(pulled) << pulled.error().message();
  EXPECT_EQ(filesOf(readTree(laptopVault, true)), backedUp);
  EXPECT_THAT(pulled->Deleted, UnorderedElementsAre("scratch.tavi"));

  // ... the first backs up version 2, and the second's upload is now stale.
  writeFile(vault / "a.tavi", mapJSON("desk edit"));
  auto v2 = desk.app->SyncUpload();
  ASSERT_TRUE(v2) << v2.error().message();
  EXPECT_EQ(v2->Version, 2);

  writeFile(laptopVault / "a.tavi", mapJSON("laptop edit"));
  auto stale = laptop.app->SyncUpload();
  ASSERT_FALSE(stale) << "a stale upload must not replace the newer backup";
  EXPECT_NE(stale.error().message().find("VERSION_CONFLICT"), std::string::npos) << stale.error().message();
  auto laptopState = LoadState(laptopVault.string());
  ASSERT_TRUE(laptopState);
  EXPECT_EQ(laptopState->Version, 1) << "a refused upload records nothing";

  // The cloud still holds the first device's version 2; restoring it lets the second
  // device back up again.
  auto newer = laptop.app->SyncDownload(name);
  ASSERT_TRUE(newer) << newer.error().message();
  EXPECT_EQ(readFile(laptopVault / "a.tavi"), mapJSON("desk edit"));
  EXPECT_EQ(readFile(laptopVault / newer->BackupDir / "a.tavi"), mapJSON("laptop edit"));
  writeFile(laptopVault / "a.tavi", mapJSON("laptop again"));
  auto v3 = laptop.app->SyncUpload();
  ASSERT_TRUE(v3) << v3.error().message();
  EXPECT_EQ(v3->Version, 3);
  EXPECT_EQ(v3->Name, name) << "the restored vault backs up under the backup's name, not its folder's";

  // Deleting the account needs its password and ends it for every device.
  auto quota = desk.app->SyncStatus();
  ASSERT_TRUE(quota) << quota.error().message();
  ASSERT_TRUE(quota->quota);
  EXPECT_EQ(quota->quota->Used, v3->Size);
  ASSERT_FALSE(desk.app->SyncDeleteAccount("not the password"));
  auto gone = desk.app->SyncDeleteAccount(password);
  ASSERT_TRUE(gone) << gone.error().message();
  EXPECT_FALSE(laptop.app->SyncLogin(base, email, password)) << "the deleted account cannot sign in";
}

}  // namespace
}  // namespace tavik::cloud
