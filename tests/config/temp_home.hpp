#pragma once
// A private HOME and XDG_CONFIG_HOME for one test, so that nothing touches the real
// user's configuration folder. Removed, and the old variables restored, afterwards.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <optional>
#include <string>

namespace velmo::test {

class TempHome : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (std::filesystem::temp_directory_path() / "velmo-home-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    root_ = pattern;
    keep("HOME", root_);
    keep("XDG_CONFIG_HOME", root_ / "xdg");
  }

  void TearDown() override {
    for (auto& [name, old] : saved_) {
      if (old) ::setenv(name.c_str(), old->c_str(), 1);
      else ::unsetenv(name.c_str());
    }
    std::error_code ec;
    std::filesystem::remove_all(root_, ec);
  }

  // Where config::Dir() points during the test.
  std::filesystem::path configDir() const { return root_ / "xdg" / "velmo"; }
  const std::filesystem::path& root() const { return root_; }

 private:
  void keep(const std::string& name, const std::filesystem::path& value) {
    const char* old = std::getenv(name.c_str());
    saved_.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
    ::setenv(name.c_str(), value.c_str(), 1);
  }

  std::filesystem::path root_;
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

}  // namespace velmo::test
