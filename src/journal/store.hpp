#pragma once
// The journal of finished incoming sessions: "sessions.jsonl" in the configuration folder,
// one JSON object per line, only ever appended to or deleted. The desktop application and
// a helper process of the same user may append to the same file at once.

#include <filesystem>
#include <mutex>
#include <vector>

#include "journal/entry.hpp"
#include "util/error.hpp"

namespace velmo::journal {

inline constexpr const char* kFileName = "sessions.jsonl";

class Store {
 public:
  // Nothing is opened or checked until the first operation.
  explicit Store(std::filesystem::path file) : file_(std::move(file)) {}
  Store(const Store&) = delete;
  Store& operator=(const Store&) = delete;

  // Adds e as one line; the folder must exist.
  util::Status Append(const Entry& e);

  // Newest first; limit > 0 keeps only that many, 0 or less keeps all. A missing file is
  // an empty journal; lines that do not decode are skipped; a line of 4 MiB or more ends
  // the listing with an error.
  util::Result<std::vector<Entry>> List(int limit);

  // Deletes the file; a missing file is no error.
  util::Status Clear();

  const std::filesystem::path& path() const { return file_; }

 private:
  const std::filesystem::path file_;
  std::mutex mu_;  // one operation of this store at a time
};

// A store on file.
Store Open(std::filesystem::path file);

}  // namespace velmo::journal
