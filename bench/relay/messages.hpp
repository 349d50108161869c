#pragma once
// Messages between the relay benchmark and its session processes, over SOCK_SEQPACKET socket
// pairs: one message is a kind letter and a text, and arrives whole or not at all.

#include <optional>
#include <string>
#include <string_view>

namespace velmo::bench {

struct Message {
  char kind = 0;
  std::string text;
};

// A connected pair of message sockets, [0] for one process and [1] for the other.
void messagePair(int fds[2]);

// Sends one message; the benchmark cannot go on when it fails.
void sendMessage(int fd, char kind, std::string_view text = {});

// The next message, or nullopt once the other end has closed or gone.
std::optional<Message> recvMessage(int fd);

}  // namespace velmo::bench
