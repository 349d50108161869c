#pragma once
// One relayed session of the benchmark with each side in a process of its own: a sender
// with "control" and "file" channels, and a receiver that echoes control messages and says
// "done" on control once a whole transfer has come in. Each process has its own peer
// connection factory and network thread, so that no one thread carries the peers of every
// session; the sides exchange their descriptions and candidates over a socket pair.

#include <sys/types.h>

#include <cstdint>
#include <vector>

#include "proto/signal_msg.hpp"

namespace velmo::bench {

// When a sender started and finished its transfer, on the system-wide monotonic clock.
struct TransferSpan {
  std::int64_t startNs = 0;
  std::int64_t endNs = 0;
};

class SessionProcesses {
 public:
  // Forks both sides; the caller must have no threads of its own (fork copies only the
  // calling thread). Each transfer is bytes long.
  SessionProcesses(const std::vector<proto::ICEServer>& servers, std::uint64_t bytes);
  // Tells both sides to close their peers and waits for them.
  ~SessionProcesses();
  SessionProcesses(const SessionProcesses&) = delete;
  SessionProcesses& operator=(const SessionProcesses&) = delete;

  // Returns once both channels are open over a relayed candidate pair.
  void waitOpen();
  // The median of pings control-channel round trips, in milliseconds.
  double medianRoundTrip(int pings);
  // The sender starts its transfer; finishTransfer waits for the receiver's "done".
  void startTransfer();
  TransferSpan finishTransfer();
  // The processor time both sides have used so far, in seconds.
  double cpuSeconds() const;

 private:
  pid_t sender_ = -1;
  pid_t receiver_ = -1;
  int senderControl_ = -1;
  int receiverControl_ = -1;
};

}  // namespace velmo::bench
