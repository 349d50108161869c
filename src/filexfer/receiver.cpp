/*
 * Writes incoming file-channel messages to disk one file at a time. Handle dispatches on the first
 * byte. start, write and finish all lock mu_ and share the open file, its path and its byte
 * counts. closeLocked is the one place that ends a file and reports it through onDone_. A failed
 * write deletes the partial file, and a header that arrives while a file is open closes that file
 * as complete.
 */
#include "filexfer/receiver.hpp"

#include <utility>

#include "filexfer/messages.hpp"
#include "filexfer/naming.hpp"

namespace velmo::filexfer {

namespace {

// A name can be taken between choosing it and creating it; then the next free one is tried.
constexpr int kCreateAttempts = 8;

std::string utf8(const std::filesystem::path& p) {
  std::u8string s = p.u8string();
  return std::string(s.begin(), s.end());
}

}  // namespace

Receiver::Receiver(std::filesystem::path dir, Done onDone, Progress onProgress)
    : dir_(std::move(dir)), onProgress_(std::move(onProgress)), onDone_(std::move(onDone)) {}

Receiver::~Receiver() {
  if (f_) {
    // The handle is closed before the remove, since on Windows the file was opened with no
    // sharing.
    f_.reset();
    std::error_code ec;
    std::filesystem::remove(path_, ec);
  }
}

void Receiver::Handle(std::span<const std::uint8_t> message) {
  if (message.empty()) return;
  switch (static_cast<Kind>(message[0])) {
    case Kind::header:
      if (auto h = parseHeader(message)) start(h->name, h->size);
      break;
    case Kind::chunk:
      // A chunk kind byte with no payload is ignored.
      if (message.size() > 1) write(message.subspan(1));
      break;
    case Kind::end:
      finish();
      break;
    default:
      break;
  }
}

void Receiver::start(const std::string& name, std::uint64_t size) {
  std::lock_guard lock(mu_);
  closeLocked(std::nullopt);  // a file still open is complete as far as we will ever know

  std::string safe = safeName(name);
  std::error_code ec;
  // If another process takes the chosen name between uniquePath and create, both run again; only
  // file_exists retries, up to kCreateAttempts times, and any other error ends the loop.
  for (int attempt = 0; attempt < kCreateAttempts; ++attempt) {
    auto path = uniquePath(dir_, safe);
    if (!path) {
      // When all numbered names are taken, the failure is reported at once with an empty path.
      if (onDone_) onDone_(name, "", path.error());
      return;
    }
    if (auto file = NewFile::create(*path, ec)) {
      f_ = std::move(file);
      path_ = *path;
      name_ = name;
      size_ = size;
      written_ = 0;
      return;
    }
    if (ec != std::errc::file_exists) break;
  }
  // After the loop ec holds the last creation error, reported against the safe name in dir_.
  if (onDone_) onDone_(name, "", util::Error("create " + utf8(dir_ / safe) + ": " + ec.message()));
}

void Receiver::write(std::span<const std::uint8_t> data) {
  std::lock_guard lock(mu_);
  if (!f_) return;
  if (std::error_code ec = f_->write(data)) {
    // A write error closes and deletes the partial file; later chunks find no file and are dropped
    // until the next header.
    closeLocked(util::Error("write " + utf8(path_) + ": " + ec.message()));
    return;
  }
  written_ += data.size();
  // size_ is what the header claimed, 0 when unknown; written_ counts the bytes actually stored.
  if (onProgress_) onProgress_(name_, written_, size_);
}

void Receiver::finish() {
  std::lock_guard lock(mu_);
  closeLocked(std::nullopt);
}

void Receiver::closeLocked(std::optional<util::Error> error) {
  if (!f_) return;
  f_.reset();
  std::string path = utf8(path_);
  if (error) {
    std::error_code ec;
    std::filesystem::remove(path_, ec);
    // The empty path tells onDone_ that the file was not kept.
    path.clear();
  }
  if (onDone_) onDone_(name_, path, std::move(error));
}

}  // namespace velmo::filexfer
