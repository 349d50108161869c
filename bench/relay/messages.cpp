/*
 * Sends each message as one SOCK_SEQPACKET packet. Its first byte is the kind and the rest is the
 * text, so recvMessage splits it back at byte zero. A send interrupted by a signal is retried, and
 * any failed or short send ends the benchmark.
 */
#include "messages.hpp"

#include <sys/socket.h>

#include <cerrno>
#include <vector>

#include "support/peer_side.hpp"

namespace velmo::bench {

namespace {

// Larger than any session description or candidate of a loopback peer.
constexpr std::size_t kMaxMessage = 64 * 1024;

}  // namespace

void messagePair(int fds[2]) {
  if (socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, fds) != 0) die("socketpair failed");
}

void sendMessage(int fd, char kind, std::string_view text) {
  std::string packet(1, kind);
  packet.append(text);
  if (packet.size() > kMaxMessage) die("message too long");
  ssize_t n;
  do n = send(fd, packet.data(), packet.size(), MSG_NOSIGNAL);
  while (n < 0 && errno == EINTR);
  if (n != static_cast<ssize_t>(packet.size())) die("a session process has gone");
}

std::optional<Message> recvMessage(int fd) {
  std::vector<char> buffer(kMaxMessage);
  ssize_t n;
  do n = recv(fd, buffer.data(), buffer.size(), 0);
  while (n < 0 && errno == EINTR);
  // Every packet carries at least its kind byte, so zero bytes can only mean the other end has
  // closed.
  if (n <= 0) return std::nullopt;
  return Message{buffer[0], std::string(buffer.data() + 1, static_cast<std::size_t>(n) - 1)};
}

}  // namespace velmo::bench
