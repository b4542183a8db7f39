/*
 * Turns small node trees into map files inside a fresh folder for each test. SetUp creates the
 * folders and routes log lines into log_, which tests read through logLines; TearDown detaches the
 * sink, which captures the fixture, before the members go away. The write helpers go straight to
 * the file system, and open then gives a handle on the same folder. The sink and logLines share
 * log_ under mu_.
 */
#pragma once
// A temporary vault for the walk and search tests: "vault" and a sibling "outside"
// folder, helpers to write maps and links, and the diagnostic log captured.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include "core/json.hpp"
#include "core/log.hpp"
#include "support/temp_dir.hpp"
#include "vault/root.hpp"

namespace tavik::index::testing_support {

namespace fs = std::filesystem;

struct N {
  std::string text;
  std::string uid;
  std::vector<N> children;
};

// Recurses depth first; a node without children still gets an empty "children" array.
inline std::string nodeJSON(const N& n) {
  std::string s =
      R"({"data":{"text":)" + json::quoteString(n.text) + R"(,"uid":)" + json::quoteString(n.uid) + R"(},"children":[)";
  for (size_t i = 0; i < n.children.size(); ++i) {
    if (i) s += ",";
    s += nodeJSON(n.children[i]);
  }
  return s + "]}";
}

inline std::string mapJSON(const N& root) { return R"({"version":1,"root":)" + nodeJSON(root) + R"(,"theme":{}})"; }

class IndexVaultTest : public ::testing::Test {
 protected:
  testsupport::TempDir tmp_{"tavik-index"};

  void SetUp() override {
    top_ = tmp_.str();
    vault_ = top_ / "vault";
    fs::create_directories(vault_);
    fs::create_directories(top_ / "outside");
    setLogSink([this](const std::string& line) {
      std::lock_guard lock(mu_);
      log_.push_back(line);
    });
  }
  void TearDown() override {
    setLogSink({});
  }

  void write(const std::string& rel, const std::string& content) {
    fs::path p = vault_ / rel;
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << content;
  }
  void writeMap(const std::string& rel, const N& root) { write(rel, mapJSON(root)); }
  // The target is stored as given and need not exist, so dangling links can be made.
  void link(const std::string& rel, const fs::path& target) {
    fs::path p = vault_ / rel;
    fs::create_directories(p.parent_path());
    fs::create_symlink(target, p);
  }

  // A failed open marks the test as failed but does not stop it; the caller then gets null.
  vault::RootPtr open() {
    auto r = vault::Root::open(vault_.string());
    EXPECT_TRUE(r) << r.error().message();
    return r ? std::move(*r) : nullptr;
  }

  std::vector<std::string> logLines() {
    std::lock_guard lock(mu_);
    return log_;
  }

  fs::path top_;
  fs::path vault_;
  std::mutex mu_;
  std::vector<std::string> log_;
};

}  // namespace tavik::index::testing_support
