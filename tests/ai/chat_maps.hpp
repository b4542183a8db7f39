/*
 * Turns a MapNode tree into map JSON by recursion, either as a string for tests with their own
 * folder or as a file in ChatVault's. ChatVault owns that folder, so it must outlive the handles
 * open() returns.
 */
#pragma once
// Small vaults for the chat tests: maps built from nested nodes, written into a
// throw-away folder, and a vault handle on it.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "core/json.hpp"
#include "support/temp_dir.hpp"
#include "vault/root.hpp"

namespace tavik::testing {

struct MapNode {
  std::string uid;
  std::string text;
  std::vector<MapNode> children = {};
};

inline json::Value nodeJSON(const MapNode& n) {
  json::Value children = json::Value::array();
  for (const auto& c : n.children) children.push_back(nodeJSON(c));
  return json::Value{{"data", {{"text", n.text}, {"uid", n.uid}}}, {"children", children}};
}

inline std::string mapJSON(const MapNode& root) {
  return json::dump(json::Value{{"version", 1}, {"root", nodeJSON(root)}, {"layout", "logicalStructure"}});
}

class ChatVault {
 public:
  ChatVault() = default;
  void write(const std::string& path, const MapNode& root) { writeRaw(path, mapJSON(root)); }
  void writeRaw(const std::string& path, const std::string& content) {
    testsupport::writeFile(dir_.path() / path, content);
  }
  vault::RootPtr open() const {
    auto r = vault::Root::open(dir_.path().string());
    EXPECT_TRUE(r.has_value());
    // EXPECT rather than ASSERT above, because ASSERT cannot be used in a function that returns a
    // value; a failed open therefore yields null.
    return r ? std::move(*r) : nullptr;
  }
  const std::filesystem::path& path() const { return dir_.path(); }

 private:
  testsupport::TempDir dir_{"tavik-chat"};
};

}  // namespace tavik::testing
