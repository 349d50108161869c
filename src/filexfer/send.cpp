/*
 * Streams one file over a Channel: a header with the base name and size, chunks of up to
 * kChunkSize bytes, then an end marker. Before each read it waits in kBufferPoll steps while the
 * channel holds more than kMaxBuffered bytes, which bounds the data queued for a slow peer. Each
 * return path calls done once.
 */
#include "filexfer/send.hpp"

#include <cerrno>
#include <chrono>
#include <fstream>
#include <system_error>
#include <vector>

#include "filexfer/messages.hpp"
#include "util/timer.hpp"

namespace velmo::filexfer {

namespace {

constexpr auto kBufferPoll = std::chrono::milliseconds(20);

std::string sentName(const std::filesystem::path& path) {
  std::u8string u8 = path.u8string();
  std::string s(u8.begin(), u8.end());
  // Both separators count, so the peer gets only the last element of the local path.
  std::size_t sep = s.find_last_of("\\/");
  return sep == std::string::npos ? s : s.substr(sep + 1);
}

std::string errnoText(int err) { return err ? std::generic_category().message(err) : "i/o error"; }

}  // namespace

void Send(std::stop_token stop, Channel& channel, const std::filesystem::path& path, const SendProgress& progress,
          const SendDone& done) {
  std::error_code ec;
  if (std::filesystem::is_directory(path, ec)) {
    done(util::fail("open " + path.string() + ": " + errnoText(EISDIR)));
    return;
  }
  errno = 0;
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    done(util::fail("open " + path.string() + ": " + errnoText(errno)));
    return;
  }
  std::uint64_t size = std::filesystem::file_size(path, ec);
  // An unknown size goes out as 0, which the header format reserves for that case.
  if (ec) size = 0;

  channel.send(encodeHeader(sentName(path), size));

  // One buffer serves every chunk; its first byte is the chunk kind, so content is read straight
  // in after it.
  std::vector<std::uint8_t> message(1 + kChunkSize);
  message[0] = static_cast<std::uint8_t>(Kind::chunk);
  std::uint64_t sent = 0;
  for (;;) {
    if (channel.bufferedAmount() > kMaxBuffered) {
      if (!util::sleepFor(kBufferPoll, stop)) {
        done(util::fail(kCancelledText));
        return;
      }
      continue;
    }
    errno = 0;
    in.read(reinterpret_cast<char*>(message.data() + 1), kChunkSize);
    auto got = static_cast<std::size_t>(in.gcount());
    if (got > 0) {
      channel.send(std::span(message.data(), 1 + got));
      sent += got;
      if (progress) progress(sent, size);
    }
    if (in.bad()) {
      done(util::fail("read " + path.string() + ": " + errnoText(errno)));
      return;
    }
    // The last content was already sent above. For a file of exactly 16384 bytes, the first read
    // fills the buffer without eof, and a second read gets 0 bytes and sets it.
    if (in.eof()) {
      channel.send(encodeEnd());
      done({});
      return;
    }
    // Cancellation is checked after each chunk, and also by the wait while the channel is backed
    // up.
    if (stop.stop_requested()) {
      done(util::fail(kCancelledText));
      return;
    }
  }
}

}  // namespace velmo::filexfer
