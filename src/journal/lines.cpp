/*
 * Implements lineScanner. next looks through the buffered bytes for a line feed. When it finds
 * none, it doubles the buffer (capped at maxLine) or calls fill, which compacts the buffer and
 * reads more. Returned lines are views into buf_, so the memmove in fill invalidates them. Offsets
 * stay exact because bufOffset_ grows by every byte dropped from the front.
 */
#include "journal/lines.hpp"

#include <algorithm>
#include <cstring>

#include <fmt/format.h>

namespace velmo::journal {

lineScanner::lineScanner(std::istream& in, std::size_t firstBuffer, std::size_t maxLine)
    : in_(in), maxLine_(maxLine), buf_(std::min(firstBuffer, maxLine)) {}

util::Result<std::optional<lineScanner::Line>> lineScanner::next() {
  for (;;) {
    const char* from = buf_.data() + scanned_;
    // Starting at scanned_ skips bytes already known to hold no line feed.
    if (auto* lf = static_cast<const char*>(std::memchr(from, '\n', end_ - scanned_))) {
      std::size_t stop = static_cast<std::size_t>(lf - buf_.data());
      Line line{bufOffset_ + begin_, std::string_view(buf_.data() + begin_, stop - begin_)};
      if (line.text.ends_with('\r')) line.text.remove_suffix(1);
      begin_ = scanned_ = stop + 1;
      return line;
    }
    scanned_ = end_;
    if (atEnd_) {
      if (begin_ == end_) return std::nullopt;
      Line line{bufOffset_ + begin_, std::string_view(buf_.data() + begin_, end_ - begin_)};
      if (line.text.ends_with('\r')) line.text.remove_suffix(1);
      begin_ = scanned_ = end_;
      return line;
    }
    // The whole buffer is one unfinished line. For example, 64 KiB grows to 128 KiB.
    if (begin_ == 0 && end_ == buf_.size()) {
      if (buf_.size() >= maxLine_)
        return util::fail(fmt::format("a line does not fit in {} bytes", maxLine_));
      buf_.resize(std::min(buf_.size() * 2, maxLine_));
    }
    if (!fill()) {
      if (in_.bad()) return util::fail("read failed");
      atEnd_ = true;
    }
  }
}

bool lineScanner::fill() {
  if (begin_ > 0) {  // make room by moving the unfinished line to the front
    std::memmove(buf_.data(), buf_.data() + begin_, end_ - begin_);
    bufOffset_ += begin_;
    end_ -= begin_;
    scanned_ -= begin_;
    begin_ = 0;
  }
  in_.read(buf_.data() + end_, static_cast<std::streamsize>(buf_.size() - end_));
  auto got = static_cast<std::size_t>(in_.gcount());
  end_ += got;
  return got > 0;
}

}  // namespace velmo::journal
