#pragma once
// The peer-side end of the signalling WebSocket.
//
// Incoming text messages become SignalMsg records on In; Send writes records as JSON. The
// client pings the server, answers its pings, and notices a dead link through the read
// deadline, which only pings and pongs renew. When the link ends for any reason, In is
// closed (after the records already queued on it).
//
// Threads: the socket is driven by one I/O thread of the client's own. Send and Close may
// be called from any thread; Send blocks until its message is written or has failed.

#include <atomic>
#include <chrono>
#include <cstddef>
#include <memory>
#include <string_view>

#include "proto/signal_msg.hpp"
#include "util/chan.hpp"
#include "util/error.hpp"

namespace velmo::signal {

struct ClientSettings {
  std::chrono::steady_clock::duration HandshakeLimit = std::chrono::seconds(10);  // name lookup to upgrade
  std::chrono::steady_clock::duration ReadDeadline = std::chrono::seconds(90);
  std::chrono::steady_clock::duration PingPeriod = std::chrono::seconds(30);
  std::chrono::steady_clock::duration WriteDeadline = std::chrono::seconds(10);
  std::size_t ReadLimit = 262144;  // bytes per message; a larger one ends the link
  std::size_t InCapacity = 64;
};

class Client {
 public:
  // Opens the WebSocket ("ws://" or "wss://" URL with the server's path). No proxy, no
  // extra request headers, no compression; "wss" is checked against the system's trusted
  // certificate authorities.
  static util::Result<std::shared_ptr<Client>> Dial(std::string_view url, ClientSettings settings = {});

  ~Client();
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  // Closed when the link is gone; the only writer is the client's read loop, which waits
  // while the queue is full. Nothing is read meanwhile, so a queue left full for longer
  // than the read deadline costs the link.
  util::Chan<proto::SignalMsg>& In();

  util::Status Send(const proto::SignalMsg& m);

  // Drops the connection without a closing handshake. Idempotent, from any thread.
  void Close();

  struct Impl;

 private:
  explicit Client(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace velmo::signal
