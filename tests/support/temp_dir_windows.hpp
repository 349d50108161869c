#pragma once
// A fresh folder under the system's temporary folder for one test, removed with its content.

#include <windows.h>

#include <filesystem>
#include <string>

namespace velmo::test {

class TempDir {
 public:
  TempDir() {
    auto base = std::filesystem::temp_directory_path();
    for (unsigned n = GetTickCount();; ++n) {
      path_ = base / ("velmo-test-" + std::to_string(GetCurrentProcessId()) + "-" + std::to_string(n));
      if (std::filesystem::create_directory(path_)) break;
    }
  }
  ~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

}  // namespace velmo::test
