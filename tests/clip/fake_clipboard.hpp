#pragma once
// A clipboard in memory, for tests of everything that synchronises one.

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "clip/clipboard.hpp"

namespace velmo::test {

// Writes replace the content as a real clipboard would; `rewriteImages` stands for a platform that hands back other PNG bytes than it was given.
class FakeClipboard : public clip::Clipboard {
 public:
  clip::Content Read() override {
    std::lock_guard lock(mu_);
    ++reads_;
    read_.notify_all();
    return content_;
  }
  void Write(std::string_view text, std::span<const std::uint8_t> image) override {
    std::lock_guard lock(mu_);
    writes_.push_back({true, std::string(text), std::vector<std::uint8_t>(image.begin(), image.end())});
    content_ = writes_.back();
    if (rewriteImages_ && text.empty()) content_.image.push_back(0);
  }

  void set(clip::Content c) {
    std::lock_guard lock(mu_);
    content_ = std::move(c);
  }
  void setText(std::string text) { set({true, std::move(text), {}}); }
  std::vector<clip::Content> writes() {
    std::lock_guard lock(mu_);
    return writes_;
  }
  void rewriteImages() { rewriteImages_ = true; }

  // How often the clipboard has been read, and a wait for the reads after such a count: a
  // synchroniser's first read is its first look, and what it finds there counts as old.
  std::size_t reads() {
    std::lock_guard lock(mu_);
    return reads_;
  }
  bool readSince(std::size_t count, std::chrono::milliseconds within) {
    std::unique_lock lock(mu_);
    return read_.wait_for(lock, within, [&] { return reads_ > count; });
  }

 private:
  std::mutex mu_;
  std::condition_variable read_;
  std::size_t reads_ = 0;
  clip::Content content_;
  std::vector<clip::Content> writes_;
  bool rewriteImages_ = false;
};

}  // namespace velmo::test
