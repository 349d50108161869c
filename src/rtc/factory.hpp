#pragma once
// The process-wide peer connection factory and its library threads (internal to the rtc
// package; includes the WebRTC headers).

#include <memory>

#include <api/peer_connection_interface.h>
#include <rtc_base/thread.h>

namespace velmo::rtc {

struct Factory {
  std::unique_ptr<::rtc::Thread> network;
  std::unique_ptr<::rtc::Thread> worker;
  // The library's signalling work runs on the network thread: a data channel's send, made on
  // the signalling thread, then reaches the transport without a second blocking hop, and a
  // received message reaches the channel's observer without one either.
  ::rtc::Thread* signaling = nullptr;
  ::rtc::scoped_refptr<webrtc::PeerConnectionFactoryInterface> pcf;
  std::size_t maxIncomingBytes = 0;  // per data channel (FactorySettings)

  // The factory first, then the threads it runs on.
  ~Factory();
};

// Created on first use. Every peer connection and channel keeps a reference, so the factory
// and its threads outlive the last of them, whatever the order of static destruction.
std::shared_ptr<Factory> sharedFactory();

}  // namespace velmo::rtc
