// The mcp command as an agent starts it: flags, exit statuses, and nothing but protocol
// lines on standard output.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "support/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;

// status stays -1 when the pipes cannot be made and when the child dies by a signal, so a test
// that expects 0, 1 or 2 fails in both cases.
struct Outcome {
  int status = -1;
  std::string out, err;
};

// Runs `tavik <args>` with `input` on standard input; bounded by a deadline.
Outcome run(const std::vector<std::string>& args, const std::string& input, const std::string& cwd = "/") {
  int in[2], out[2], err[2];
  if (::pipe(in) || ::pipe(out) || ::pipe(err)) return {};
  pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(in[0], 0);
    ::dup2(out[1], 1);
    ::dup2(err[1], 2);
    // After dup2 the child drops all six original pipe ends. A write end of its own input left
    // open here would keep it from ever seeing that input end.
    for (int fd : {in[0], in[1], out[0], out[1], err[0], err[1]}) ::close(fd);
    // 126 here and 127 after a failed execv keep a child that never became the program apart from
    // the statuses 0, 1 and 2 that the tests expect.
    if (::chdir(cwd.c_str()) != 0) ::_exit(126);
    std::vector<char*> argv{const_cast<char*>(TAVIK_BINARY)};
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    ::execv(TAVIK_BINARY, argv.data());
    ::_exit(127);
  }
  ::close(in[0]);
  ::close(out[1]);
  ::close(err[1]);
  ::signal(SIGPIPE, SIG_IGN);
  Outcome o;
  // Input goes out in parts while both outputs are drained in the same loop. Sending it all first
  // could block for good: a long line overfills the pipe, and a child stuck on a full output pipe
  // stops reading.
  size_t written = 0;
  ::fcntl(in[1], F_SETFL, O_NONBLOCK);
  bool inOpen = true, outOpen = true, errOpen = true;
  if (input.empty()) {
    ::close(in[1]);
    inOpen = false;
  }
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  // Each poll waits at most 1000 ms, so the deadline is looked at about once a second even when
  // the child stays silent.
  while ((outOpen || errOpen) && std::chrono::steady_clock::now() < deadline) {
    std::vector<pollfd> fds;
    if (inOpen) fds.push_back({in[1], POLLOUT, 0});
    if (outOpen) fds.push_back({out[0], POLLIN, 0});
    if (errOpen) fds.push_back({err[0], POLLIN, 0});
    if (::poll(fds.data(), fds.size(), 1000) < 0) break;
    for (auto& p : fds) {
      // A hang-up without data also passes this test; read then returns 0 and the stream is marked
      // closed.
      if (!p.revents) continue;
      if (p.fd == in[1]) {
        ssize_t n = ::write(in[1], input.data() + written, input.size() - written);
        if (n > 0) written += static_cast<size_t>(n);
        // With SIGPIPE ignored, writing to a child that has stopped reading fails with an error.
        // That ends only the sending; the loop goes on reading, so the child's last error text is
        // still collected.
        if (n < 0 || written == input.size()) {
          ::close(in[1]);
          inOpen = false;
        }
        continue;
      }
      char buf[65536];
      ssize_t n = ::read(p.fd, buf, sizeof buf);
      std::string& dst = p.fd == out[0] ? o.out : o.err;
      if (n > 0) {
        dst.append(buf, static_cast<size_t>(n));
      } else {
        (p.fd == out[0] ? outOpen : errOpen) = false;
      }
    }
  }
  if (inOpen) ::close(in[1]);
  ::close(out[0]);
  ::close(err[0]);
  ::kill(pid, SIGKILL);  // no-op when it has already ended
  int status = 0;
  ::waitpid(pid, &status, 0);
  o.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return o;
}

class McpCli : public testing::Test {
 protected:
  tavik::testsupport::TempDir tmp_{"tavik-mcpcli"};

  void SetUp() override {
    dir_ = tmp_.str();
    fs::create_directories(dir_ + "/vault");
  }
  std::string dir_;
};

TEST_F(McpCli, FlagsAndStartUpFailures) {
  const std::string usage = "Usage of mcp:\n";
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string errStart;
  } cases[] = {
      {{"mcp", "-x"}, 2, "flag provided but not defined: -x\n" + usage},
      {{"mcp", "--vault"}, 2, "flag needs an argument: -vault\n" + usage},
      {{"mcp", "--help"}, 0, usage},
      {{"mcp", "--vault", "v", "--space", "s"}, 1,
       "failed to determine vault directory: use either --vault or --space, not both\n"},
      {{"mcp", "--vault", "/nonexistent/tavik"}, 1, "failed to open vault: failed to open directory: "},
      {{"mcp", "--space", "a:b"}, 1, "failed to determine vault directory: "},
  };
  for (const auto& c : cases) {
    auto o = run(c.args, "");
    EXPECT_EQ(o.status, c.status) << c.args.back();
    // Only the start is compared, because the flag descriptions and the system's own error text
    // may follow it.
    EXPECT_TRUE(o.err.starts_with(c.errStart)) << o.err;
    EXPECT_EQ(o.out, "") << "standard output carries protocol lines only";
  }
}

TEST_F(McpCli, ServesUntilInputEndsAndStopsOnAnOverlongLine) {
  auto o = run({"mcp", "-vault=" + dir_ + "/vault", "ignored-after-first-non-flag"},
               "{\"jsonrpc\":\"2.0\",\"id\":7,\"method\":\"ping\"}\n");
  EXPECT_EQ(o.status, 0) << o.err;
  EXPECT_EQ(o.out, "{\"jsonrpc\":\"2.0\",\"id\":7,\"result\":{}}\n");
  EXPECT_NE(o.err.find("tavik MCP service started, vault: " + dir_ + "/vault\n"), std::string::npos) << o.err;
  // SetUp makes only the vault folder itself, so .tavik must come from the program.
  EXPECT_TRUE(fs::is_directory(dir_ + "/vault/.tavik"));

  // Without flags the working folder is the vault.
  auto cwd = run({"mcp"}, "{\"id\":1,\"method\":\"ping\"}\n", dir_ + "/vault");
  EXPECT_EQ(cwd.status, 0) << cwd.err;
  EXPECT_EQ(cwd.out, "{\"jsonrpc\":\"2.0\",\"id\":1,\"result\":{}}\n");

  // The line is 8388618 bytes long, ten more than 8 MiB. The ping before it must still be answered
  // before the program gives up with status 1.
  std::string longLine(8 * 1024 * 1024 + 10, 'x');
  auto big = run({"mcp", "--vault", dir_ + "/vault"}, "{\"id\":1,\"method\":\"ping\"}\n" + longLine + "\n");
  EXPECT_EQ(big.status, 1);
  EXPECT_EQ(big.out, "{\"jsonrpc\":\"2.0\",\"id\":1,\"result\":{}}\n");
  EXPECT_NE(big.err.find("server exited with an error: token too long\n"), std::string::npos) << big.err;
}

}  // namespace
