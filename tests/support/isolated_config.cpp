// Linked into every test binary: each test runs with its own empty user configuration
// folder. Start-up reads the recent vault and creates the default space there, and a
// test must never touch the real ~/.config of whoever runs it.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <string>

namespace {

class IsolatedConfig : public ::testing::Environment {
 public:
  void SetUp() override {
    char tmpl[] = "/tmp/tavik-app-config-XXXXXX";
    if (char* made = ::mkdtemp(tmpl)) dir_ = made;
    ASSERT_FALSE(dir_.empty());
    ::setenv("XDG_CONFIG_HOME", dir_.c_str(), 1);
    ::unsetenv("TAVIK_DATA_DIR");
  }
  void TearDown() override {
    std::error_code ec;
    if (!dir_.empty()) std::filesystem::remove_all(dir_, ec);
  }

 private:
  std::string dir_;
};

const auto* const registered = ::testing::AddGlobalTestEnvironment(new IsolatedConfig);

}  // namespace
