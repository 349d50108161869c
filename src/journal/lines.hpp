#pragma once
// Reads a stream line by line with a buffer that starts small and grows only as far as the
// longest line needs, up to a limit, so a damaged file cannot make us hold it whole.

#include <cstddef>
#include <cstdint>
#include <istream>
#include <optional>
#include <string_view>
#include <vector>

#include "util/error.hpp"

namespace velmo::journal {

class lineScanner {
 public:
  struct Line {
    std::uint64_t offset;   // where the line starts in the stream
    std::string_view text;  // without the line feed and a carriage return before it
  };

  // A line with its line feed must fit in maxLine bytes.
  lineScanner(std::istream& in, std::size_t firstBuffer, std::size_t maxLine);

  // The next line, valid until the next call; nullopt after the last one. A final line
  // without a line feed still counts. Fails for a line over the limit or a read error.
  util::Result<std::optional<Line>> next();

 private:
  bool fill();  // false at the end of the stream

  std::istream& in_;
  const std::size_t maxLine_;
  std::vector<char> buf_;
  std::size_t begin_ = 0;    // unread bytes are buf_[begin_, end_)
  std::size_t end_ = 0;
  std::size_t scanned_ = 0;  // buf_[begin_, scanned_) holds no line feed
  std::uint64_t bufOffset_ = 0;  // stream offset of buf_[0]
  bool atEnd_ = false;
};

}  // namespace velmo::journal
