#include "journal/store.hpp"

#include <cerrno>
#include <fstream>

#include <fmt/format.h>

#include "journal/append.hpp"
#include "journal/lines.hpp"

namespace velmo::journal {
namespace {

constexpr std::size_t kFirstBuffer = 64 * 1024;
constexpr std::size_t kMaxLine = 4 * 1024 * 1024;

struct lineSpan {
  std::uint64_t offset;
  std::size_t size;
};

}  // namespace

Store Open(std::filesystem::path file) { return Store(std::move(file)); }

util::Status Store::Append(const Entry& e) {
  std::string line = encodeLine(e);
  line += '\n';
  std::lock_guard lock(mu_);
  if (auto ec = appendWhole(file_, line))
    return util::fail(fmt::format("journal: append {}: {}", file_.string(), ec.message()));
  return {};
}

util::Result<std::vector<Entry>> Store::List(int limit) {
  std::lock_guard lock(mu_);
  std::ifstream in(file_, std::ios::binary);
  if (!in) {
    std::error_code ec(errno, std::generic_category());
    if (ec == std::errc::no_such_file_or_directory) return std::vector<Entry>{};  // nothing journaled yet
    return util::fail(fmt::format("journal: open {}: {}", file_.string(), ec.message()));
  }

  // First every line is found (and checked against the limit), then only as many are
  // decoded, newest first, as the caller wants: the window asks for 500 of a journal that
  // may hold years of sessions.
  std::vector<lineSpan> spans;
  lineScanner scanner(in, kFirstBuffer, kMaxLine);
  for (;;) {
    auto line = scanner.next();
    if (!line) return util::fail(fmt::format("journal: {}: {}", file_.string(), line.error().message));
    if (!*line) break;
    if (!(*line)->text.empty()) spans.push_back({(*line)->offset, (*line)->text.size()});
  }

  std::vector<Entry> entries;
  std::string text;
  in.clear();
  for (auto it = spans.rbegin(); it != spans.rend(); ++it) {
    if (limit > 0 && entries.size() >= static_cast<std::size_t>(limit)) break;
    text.resize(it->size);
    in.seekg(static_cast<std::streamoff>(it->offset));
    if (!in.read(text.data(), static_cast<std::streamsize>(text.size())))
      return util::fail(fmt::format("journal: {}: read failed", file_.string()));
    if (auto e = decodeLine(text)) entries.push_back(std::move(*e));
  }
  return entries;
}

util::Status Store::Clear() {
  std::lock_guard lock(mu_);
  std::error_code ec;
  std::filesystem::remove(file_, ec);  // false without an error when there was nothing
  if (ec) return util::fail(fmt::format("journal: remove {}: {}", file_.string(), ec.message()));
  return {};
}

}  // namespace velmo::journal
