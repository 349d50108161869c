#pragma once
// Incoming files of one session side: each header opens a new file under a safe, unique
// name in the downloads directory, chunks are appended, the end marker completes it.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <span>
#include <string>

#include "filexfer/new_file.hpp"
#include "util/error.hpp"

namespace velmo::filexfer {

class Receiver {
 public:
  // name: as the peer sent it; path: where the file was saved, empty on failure.
  using Done = std::function<void(const std::string& name, const std::string& path, std::optional<util::Error> error)>;
  using Progress = std::function<void(const std::string& name, std::uint64_t written, std::uint64_t size)>;

  // The callbacks run on the thread calling Handle, with the receiver locked: they must
  // not call back into it.
  explicit Receiver(std::filesystem::path dir, Done onDone = {}, Progress onProgress = {});

  // A file still open when the receiver goes away never got its end marker; it is deleted
  // rather than left looking complete, and nothing is reported.
  ~Receiver();

  Receiver(const Receiver&) = delete;
  Receiver& operator=(const Receiver&) = delete;

  // One message of the "file" channel. Malformed messages are ignored; chunks and end
  // markers with no file open go nowhere.
  void Handle(std::span<const std::uint8_t> message);

 private:
  void start(const std::string& name, std::uint64_t size);
  void write(std::span<const std::uint8_t> data);
  void finish();
  void closeLocked(std::optional<util::Error> error);

  const std::filesystem::path dir_;
  const Progress onProgress_;
  const Done onDone_;

  std::mutex mu_;  // guards the fields below
  std::optional<NewFile> f_;
  std::filesystem::path path_;
  std::string name_;
  std::uint64_t size_ = 0;
  std::uint64_t written_ = 0;
};

}  // namespace velmo::filexfer
