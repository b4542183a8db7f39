// Black-box: a vault used end to end through `tavik serve` over the wire, from an empty
// configuration folder to a restart that reopens the recent vault.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "core/json.hpp"
#include "support/temp_dir.hpp"

// POSIX leaves it to the program to declare this variable.
extern char** environ;

namespace tavik {
namespace {

namespace fs = std::filesystem;
using testsupport::readFile;
using namespace std::chrono_literals;

// One `tavik serve` process with its own configuration folder and no TAVIK_DATA_DIR.
class Server {
 public:
  // Starts the program with its standard output on a pipe, then blocks until the first line gives
  // the address. If that fails, the test is marked as failed and the port stays 0.
  explicit Server(const fs::path& config) {
    int out[2];
    // Close-on-exec keeps both pipe ends out of the child; the copy made on descriptor 1 does not
    // carry the flag and stays open.
    EXPECT_EQ(pipe2(out, O_CLOEXEC), 0);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, out[1], 1);
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
      std::string_view v(*e);
      // Drops inherited values, so the server cannot use the folders of whoever runs the tests and
      // the new XDG_CONFIG_HOME is the single one in the list.
      if (v.starts_with("XDG_CONFIG_HOME=") || v.starts_with("TAVIK_DATA_DIR=")) continue;
      env.emplace_back(v);
    }
    env.push_back("XDG_CONFIG_HOME=" + config.string());
    // Built only after env is complete: the pointers lead into its strings, and a growing vector
    // would move them.
    std::vector<char*> envp;
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::string bin = TAVIK_BINARY, serve = "serve";
    std::vector<char*> argv{bin.data(), serve.data(), nullptr};
    EXPECT_EQ(posix_spawn(&pid_, TAVIK_BINARY, &fa, nullptr, argv.data(), envp.data()), 0);
    posix_spawn_file_actions_destroy(&fa);
    // The parent must give up its copy of the write end, or a server that dies early would never
    // show as end of file and firstLine would wait its full 20 seconds.
    close(out[1]);
    out_ = out[0];

    std::string url = firstLine();
    auto at = url.find("/?token=");
    if (!url.starts_with("http://127.0.0.1:") || at == std::string::npos) {
      ADD_FAILURE() << "no start address: " << url;
      return;
    }
    port_ = std::stoi(url.substr(17, at - 17));
    token_ = url.substr(at + 8);
  }
  ~Server() {
    // After stop has collected the process its number may belong to another one, so it must not be
    // signalled again. Otherwise the kill and the wait leave no process behind when a test ends
    // early.
    if (pid_ > 0 && !exited_) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    close(out_);
  }

  // Calls a binding; the parsed body ({"result": ...} or {"error": ...}).
  json::Value call(const std::string& name, const json::Value& args) {
    httplib::Client c("127.0.0.1", port_);
    c.set_connection_timeout(5);
    c.set_read_timeout(20);
    auto r = c.Post(("/api/call/" + name).c_str(), {{"Authorization", "Bearer " + token_}}, json::dump(args),
                    "application/json");
    // A binding's own error also arrives with status 200, inside the body; another status or no
    // answer means the call itself failed.
    if (!r || r->status != 200) {
      ADD_FAILURE() << name << ": transport failure";
      return nullptr;
    }
    auto body = json::parse(r->body);
    // A body that is not JSON is returned as a string, so that ok can print it in its failure
    // message.
    return body ? *body : json::Value(r->body);
  }
  // The result of a binding that must succeed.
  json::Value ok(const std::string& name, const json::Value& args) {
    json::Value body = call(name, args);
    EXPECT_TRUE(body.is_object() && body.contains("result")) << name << ": " << body.dump();
    // Gives null after a failure, so the test can go on and report more.
    return body.is_object() && body.contains("result") ? body["result"] : json::Value();
  }

  // SIGTERM with no page listening stops the server at once.
  int stop() {
    // Polls without blocking, so a server that hangs costs 20 seconds at most; then -1 is returned
    // and the destructor kills it. A death by signal is given as 128 plus its number, for example
    // 143 for SIGTERM.
    kill(pid_, SIGTERM);
    auto end = std::chrono::steady_clock::now() + 20s;
    while (std::chrono::steady_clock::now() < end) {
      int status = 0;
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        exited_ = true;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      }
      std::this_thread::sleep_for(20ms);
    }
    return -1;
  }

 private:
  std::string firstLine() {
    auto end = std::chrono::steady_clock::now() + 20s;
    std::string line;
    while (std::chrono::steady_clock::now() < end) {
      pollfd p{out_, POLLIN, 0};
      // Waits at most 100 ms at a time, so the deadline is checked even when the server prints
      // nothing.
      if (poll(&p, 1, 100) <= 0) continue;
      char ch;
      // End of file or a read error: the partial line is returned, and the constructor shows it in
      // its failure message.
      if (read(out_, &ch, 1) != 1) break;
      if (ch == '\n') return line;
      line += ch;
    }
    return line;
  }

  pid_t pid_ = -1;
  int out_ = -1;
  int port_ = 0;
  bool exited_ = false;
  std::string token_;
};

// Two servers run one after the other on the same configuration folder. Each has its own scope, so
// the first is gone before the second starts and they share nothing but the files.
TEST(ServeVaultFlow, EndToEnd) {
  testsupport::TempDir tmp("tavik-serveflow");
  const fs::path dir = tmp.path();
  const fs::path config = dir / "config";
  fs::create_directories(config);
  const fs::path notes = config / "tavik" / "spaces" / "notes";
  using V = json::Value;
  {
    Server s(config);
    // An empty configuration: start-up created and opened the default space.
    EXPECT_EQ(s.ok("CurrentSpace", V::array()), "default");
    // Compared as text, so the order of the keys matters too.
    EXPECT_EQ(s.ok("ListSpaces", V::array()).dump(), R"([{"current":true,"external":false,"name":"default"}])");

    // A binding that succeeds without a value answers with a null result.
    EXPECT_TRUE(s.ok("CreateSpace", V::array({"notes"})).is_null());
    EXPECT_TRUE(s.ok("OpenSpace", V::array({"notes"})).is_object());
    EXPECT_EQ(s.ok("GetVaultRoot", V::array()), notes.string());

    EXPECT_EQ(s.ok("CreateDir", V::array({"plans"}))["path"], "plans");
    V created = s.ok("CreateMap", V::array({"plans\\week.tavi", "blank", "en-US"}));
    ASSERT_EQ(created["path"], "plans/week.tavi");
    ASSERT_TRUE(created["tree"].is_object());

    // The editor's save: checked against what it loaded.
    std::string loaded = s.ok("ReadMap", V::array({"plans/week.tavi"}));
    auto edited = json::parse(loaded);
    ASSERT_TRUE(edited);
    (*edited)["root"]["data"]["text"] = "<p>Week 1</p>";
    const std::string mine = json::dump(*edited);
    EXPECT_TRUE(s.ok("WriteMapChecked", V::array({"plans/week.tavi", loaded, mine})).is_null());
    EXPECT_EQ(readFile(notes / "plans" / "week.tavi"), mine);

    // History: the loaded version is there and can be restored.
    V history = s.ok("ListMapHistory", V::array({"plans/week.tavi"}));
    ASSERT_EQ(history.size(), 1u);
    // The size identifies the snapshot as the loaded version, taken just before the edit was
    // written.
    EXPECT_EQ(history[0]["size"], loaded.size());
    EXPECT_TRUE(s.ok("RestoreMapHistory", V::array({"plans/week.tavi", history[0]["id"]})).is_null());
    EXPECT_EQ(s.ok("ReadMap", V::array({"plans/week.tavi"})), loaded);
    // The restore first kept the edited version, so there are now two entries.
    EXPECT_EQ(s.ok("ListMapHistory", V::array({"plans/week.tavi"})).size(), 2u);

    // A save against a stale baseline is refused.
    V conflict = s.call("WriteMapChecked", V::array({"plans/week.tavi", mine, mine}));
    // The restore put the loaded version back on disk, so the edited text is no longer a valid
    // baseline. The test uses call here because ok would count the expected error as a failure.
    EXPECT_EQ(conflict["error"], "file changed externally; resolve the conflict and retry");
    EXPECT_EQ(conflict["code"], "CONTENT_CONFLICT");

    // Delete to the trash and restore.
    V deleted = s.ok("DeleteMap", V::array({"plans/week.tavi"}));
    EXPECT_TRUE(deleted.contains("tree"));
    EXPECT_FALSE(fs::exists(notes / "plans" / "week.tavi"));
    V trash = s.ok("ListTrash", V::array());
    ASSERT_EQ(trash.size(), 1u);
    EXPECT_EQ(s.ok("RestoreTrash", V::array({trash[0]["id"]})), "plans/week.tavi");
    EXPECT_EQ(s.ok("ReadMap", V::array({"plans/week.tavi"})), loaded);

    // The map restored from the trash is back in this folder, so the folder cannot be deleted.
    V notEmpty = s.call("DeleteDir", V::array({"plans"}));
    EXPECT_EQ(notEmpty["error"], "directory is not empty; delete or move its contents first");
    // Only a server that did not exit in time gives a negative value; the exit status itself is
    // not judged.
    EXPECT_GE(s.stop(), 0);
  }
  {
    // The restart reopens the recent vault, not the default space.
    Server s(config);
    // The first server was last switched to this space, and the new process can know that only
    // from the configuration folder.
    EXPECT_EQ(s.ok("CurrentSpace", V::array()), "notes");
    EXPECT_EQ(s.ok("GetVaultRoot", V::array()), notes.string());
    EXPECT_EQ(s.ok("ListSpaces", V::array()).dump(),
              R"([{"current":false,"external":false,"name":"default"},{"current":true,"external":false,"name":"notes"}])");
    EXPECT_GE(s.stop(), 0);
  }
}

}  // namespace
}  // namespace tavik
