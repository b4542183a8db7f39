// A service killed in the middle of an upload keeps the previous backup and version.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <thread>

#include "cloudsvc/cloud_fixture.hpp"

namespace tavik::cloudtest {
namespace {

size_t filesUnder(const fs::path& dir) {
  size_t n = 0;
  std::error_code ec;
  for (auto& e : fs::directory_iterator(dir, ec)) n += e.is_regular_file();
  return n;
}

TEST(CloudRestartSafety, KilledDuringUploadKeepsThePreviousBackup) {
  Cloud cloud;
  std::string token = cloud.registerEmail("safe@example.org")["token"];
  std::string v1(150000, 'a');
  ASSERT_EQ(cloud.put("/vaults/notes", token, v1, "0").status, 200);

  // Start a 10 MB upload, send part of it, and wait until the service is writing it.
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(cloud.port()));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  std::string head = "PUT /vaults/notes HTTP/1.1\r\nHost: x\r\nAuthorization: Bearer " + token +
                     "\r\nIf-Match: 1\r\nContent-Length: 10000000\r\n\r\n";
  std::string part(2000000, 'b');
  ASSERT_EQ(::send(fd, head.data(), head.size(), MSG_NOSIGNAL), static_cast<ssize_t>(head.size()));
  ASSERT_EQ(::send(fd, part.data(), part.size(), MSG_NOSIGNAL), static_cast<ssize_t>(part.size()));
  auto incoming = cloud.data() / "blobs" / "incoming";
  for (int i = 0; i < 400 && filesUnder(incoming) == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  ASSERT_EQ(filesUnder(incoming), 1u);
  cloud.kill();
  ::close(fd);

  cloud.start(json::object());
  auto down = cloud.get("/vaults/notes", token);
  ASSERT_EQ(down.status, 200);
  EXPECT_TRUE(down.body == v1);
  EXPECT_EQ(down.headers.find("X-Vault-Version")->second, "1");
  auto list = cloud.get("/vaults", token).parsed();
  EXPECT_EQ(list["vaults"][0]["version"], 1);
  EXPECT_EQ(list["quota"]["used"], 150000);
  EXPECT_EQ(filesUnder(incoming), 0u);  // the unfinished upload was swept
  EXPECT_EQ(filesUnder(cloud.data() / "blobs"), 1u);
  // The next upload continues from the kept version.
  auto next = cloud.put("/vaults/notes", token, "v2", "1");
  ASSERT_EQ(next.status, 200) << next.body;
  EXPECT_EQ(next.parsed()["version"], 2);
}

}  // namespace
}  // namespace tavik::cloudtest
