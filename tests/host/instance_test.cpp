// One window per user: the first instance holds the lock and answers on its socket; a
// later one finds the lock taken and hands its request over.
#include "host/instance.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <future>
#include <mutex>
#include <vector>

namespace tavik::host::instance {
namespace {

namespace fs = std::filesystem;

class InstanceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/tavik-instance-XXXXXX";
    base_ = mkdtemp(tmpl);
    dir_ = (base_ / "tavik").string();
  }
  void TearDown() override { fs::remove_all(base_); }

  // A handler that records what it got and answers "got <line>".
  Handler recorder() {
    return [this](const std::string& line) {
      std::lock_guard lock(mu_);
      seen_.push_back(line);
      return "got " + line;
    };
  }

  fs::path base_;
  std::string dir_;
  std::mutex mu_;
  std::vector<std::string> seen_;
};

TEST_F(InstanceTest, FirstListensLaterOnesHandOver) {
  auto first = claim(dir_, recorder());
  ASSERT_TRUE(first) << first.error().message();
  ASSERT_TRUE(first->primary());
  struct stat st{};
  ASSERT_EQ(::stat(dir_.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  ASSERT_EQ(::stat(first->listener->socketPath().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  auto second = claim(dir_, recorder());
  ASSERT_TRUE(second) << second.error().message();
  EXPECT_FALSE(second->primary());

  auto reply = send(dir_, R"({"files":["/a.tavi"]})");
  ASSERT_TRUE(reply) << reply.error().message();
  EXPECT_EQ(*reply, R"(got {"files":["/a.tavi"]})");

  // Several at once are all answered.
  std::vector<std::future<Result<std::string>>> many;
  for (int i = 0; i < 4; ++i) many.push_back(std::async(std::launch::async, [this, i] { return send(dir_, std::to_string(i)); }));
  for (int i = 0; i < 4; ++i) {
    auto r = many[i].get();
    ASSERT_TRUE(r) << r.error().message();
    EXPECT_EQ(*r, "got " + std::to_string(i));
  }
  std::lock_guard lock(mu_);
  EXPECT_EQ(seen_.size(), 5u);
}

TEST_F(InstanceTest, TheNextFirstAfterTheFirstIsGone) {
  std::string sock;
  {
    auto first = claim(dir_, recorder());
    ASSERT_TRUE(first && first->primary());
    sock = first->listener->socketPath();
  }
  EXPECT_FALSE(fs::exists(sock));
  EXPECT_FALSE(send(dir_, "x", 100));

  // A socket file left by an instance that died without cleaning up does not stand in
  // the way: the lock is free, so it is replaced.
  {
    int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strcpy(addr.sun_path, sock.c_str());
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ::close(fd);
  }
  ASSERT_TRUE(fs::exists(sock));
  auto next = claim(dir_, recorder());
  ASSERT_TRUE(next) << next.error().message();
  ASSERT_TRUE(next->primary());
  auto reply = send(dir_, "again");
  ASSERT_TRUE(reply) << reply.error().message();
  EXPECT_EQ(*reply, "got again");
}

TEST_F(InstanceTest, ASenderWaitsForAStartingFirst) {
  auto sending = std::async(std::launch::async, [this] { return send(dir_, "early", 10000); });
  auto first = claim(dir_, recorder());
  ASSERT_TRUE(first && first->primary());
  auto reply = sending.get();
  ASSERT_TRUE(reply) << reply.error().message();
  EXPECT_EQ(*reply, "got early");
}

TEST_F(InstanceTest, AnOversizedRequestIsDroppedAndTheNextAnswered) {
  auto first = claim(dir_, recorder());
  ASSERT_TRUE(first && first->primary());
  auto big = send(dir_, std::string(200 * 1024, 'x'));
  EXPECT_FALSE(big);
  auto reply = send(dir_, "small");
  ASSERT_TRUE(reply) << reply.error().message();
  EXPECT_EQ(*reply, "got small");
}

TEST_F(InstanceTest, AFolderOthersMayEnterIsRefused) {
  fs::create_directories(dir_);
  ::chmod(dir_.c_str(), 0755);
  auto r = claim(dir_, recorder());
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().message().find("other users"), std::string::npos) << r.error().message();

  fs::remove(dir_);
  fs::create_symlink(base_, dir_);
  auto link = claim(dir_, recorder());
  ASSERT_FALSE(link);
  EXPECT_NE(link.error().message().find("not a folder"), std::string::npos) << link.error().message();
}

TEST(InstanceDir, FromTheRuntimeFolder) {
  const char* old = getenv("XDG_RUNTIME_DIR");
  std::string saved = old ? old : "";
  setenv("XDG_RUNTIME_DIR", "/run/user/1000", 1);
  auto d = defaultDir();
  ASSERT_TRUE(d);
  EXPECT_EQ(*d, "/run/user/1000/tavik");
  setenv("XDG_RUNTIME_DIR", "relative", 1);
  EXPECT_FALSE(defaultDir());
  unsetenv("XDG_RUNTIME_DIR");
  EXPECT_FALSE(defaultDir());
  if (old) setenv("XDG_RUNTIME_DIR", saved.c_str(), 1);
}

}  // namespace
}  // namespace tavik::host::instance
