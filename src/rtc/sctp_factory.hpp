#pragma once
// The data channels' SCTP associations, made as the library makes them but with a smaller
// receive window (see sctp_factory.cpp for why).

#include <api/transport/sctp_transport_factory_interface.h>
#include <rtc_base/thread.h>

namespace velmo::rtc {

class SctpFactory : public webrtc::SctpTransportFactoryInterface {
 public:
  explicit SctpFactory(::rtc::Thread* network) : network_(network) {}
  std::unique_ptr<cricket::SctpTransportInternal> CreateSctpTransport(::rtc::PacketTransportInternal* channel) override;

 private:
  ::rtc::Thread* const network_;
};

}  // namespace velmo::rtc
