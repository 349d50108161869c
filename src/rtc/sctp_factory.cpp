#include "rtc/sctp_factory.hpp"

#include <cstddef>

#include <media/sctp/dcsctp_transport.h>
#include <net/dcsctp/public/dcsctp_socket_factory.h>
#include <system_wrappers/include/clock.h>

namespace velmo::rtc {

namespace {

// The library's window is 5 MiB. On a short path a sender fills it whenever the receiver's
// socket does not drop, and this build of the library (its debug checks compiled in) walks
// the whole list of data in flight on every acknowledgement: with roomy UDP buffers a bulk
// transfer fell to a fifth of its speed. Half a megabyte keeps that walk short, lets the
// sockets be large enough that a full-motion frame's burst is not dropped at the viewer, and
// still carries 10 MB/s per association at a 50 ms round trip.
constexpr std::size_t kReceiveWindowBytes = 512 * 1024;  // what each side advertises

class SocketsWithOurWindow : public dcsctp::DcSctpSocketFactory {
 public:
  std::unique_ptr<dcsctp::DcSctpSocketInterface> Create(absl::string_view logPrefix,
                                                        dcsctp::DcSctpSocketCallbacks& callbacks,
                                                        std::unique_ptr<dcsctp::PacketObserver> observer,
                                                        const dcsctp::DcSctpOptions& options) override {
    dcsctp::DcSctpOptions ours = options;
    ours.max_receiver_window_buffer_size = kReceiveWindowBytes;
    return DcSctpSocketFactory::Create(logPrefix, callbacks, std::move(observer), ours);
  }
};

}  // namespace

std::unique_ptr<cricket::SctpTransportInternal> SctpFactory::CreateSctpTransport(::rtc::PacketTransportInternal* channel) {
  return std::make_unique<webrtc::DcSctpTransport>(network_, channel, webrtc::Clock::GetRealTimeClock(),
                                                   std::make_unique<SocketsWithOurWindow>());
}

}  // namespace velmo::rtc
