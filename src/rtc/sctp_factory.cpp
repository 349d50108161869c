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

// What the association itself keeps queued for sending, over all channels; beyond it a
// channel keeps its messages in its own queue, where its owner sees them (BufferedAmount).
// The library's 2 MB sat below every channel unseen: on a 10 Mbit/s link that is 1.6 s of
// picture no pacing could account for, and a pong or a file chunk waited behind it.
// 128 KiB still covers a 10 MB/s link for over 10 ms, far longer than a channel takes to
// hand over its next messages when the association asks for them.
constexpr std::size_t kSendBufferBytes = 128 * 1024;
constexpr std::size_t kSendBufferLowBytes = 64 * 1024;  // when the association asks for more

class SocketsWithOurWindow : public dcsctp::DcSctpSocketFactory {
 public:
  std::unique_ptr<dcsctp::DcSctpSocketInterface> Create(absl::string_view logPrefix,
                                                        dcsctp::DcSctpSocketCallbacks& callbacks,
                                                        std::unique_ptr<dcsctp::PacketObserver> observer,
                                                        const dcsctp::DcSctpOptions& options) override {
    dcsctp::DcSctpOptions ours = options;
    ours.max_receiver_window_buffer_size = kReceiveWindowBytes;
    ours.max_send_buffer_size = kSendBufferBytes;
    ours.total_buffered_amount_low_threshold = kSendBufferLowBytes;
    return DcSctpSocketFactory::Create(logPrefix, callbacks, std::move(observer), ours);
  }
};

}  // namespace

std::unique_ptr<cricket::SctpTransportInternal> SctpFactory::CreateSctpTransport(::rtc::PacketTransportInternal* channel) {
  return std::make_unique<webrtc::DcSctpTransport>(network_, channel, webrtc::Clock::GetRealTimeClock(),
                                                   std::make_unique<SocketsWithOurWindow>());
}

}  // namespace velmo::rtc
