/*
 * Wraps one WebRTC library data channel. The library's observer callbacks arrive on its signaling
 * thread and become work posted on the channel's own EventQueue, where the caller's open, message
 * and overflow handlers run. Handlers are stored as shared pointers under mu_ and copied out
 * before each call, so replacing or dropping one never races a handler that is running. Every send
 * makes one hop to the signaling thread through sendBuffers, which checks the channel state and
 * the queued-byte ceiling before handing buffers over. attach follows construction, and
 * detachOnSignalingThread ends observation before the peer connection closes.
 */
#include "rtc/data_channel_impl.hpp"

#include <fmt/format.h>

namespace velmo::rtc {

namespace {

// The library closes a channel whose send queue would grow past 16 MiB; such a send is
// refused here instead, like an oversized message.
constexpr std::uint64_t maxQueuedBytes = 16 * 1024 * 1024;

// Maps the four library states one to one; the trailing return reads any other value as closed.
ChannelState fromLibrary(webrtc::DataChannelInterface::DataState s) {
  switch (s) {
    case webrtc::DataChannelInterface::kConnecting: return ChannelState::Connecting;
    case webrtc::DataChannelInterface::kOpen: return ChannelState::Open;
    case webrtc::DataChannelInterface::kClosing: return ChannelState::Closing;
    case webrtc::DataChannelInterface::kClosed: return ChannelState::Closed;
  }
  return ChannelState::Closed;
}

}  // namespace

// label_ is read from channel_ and queue_'s thread name from label_, so the members must stay
// declared in the order factory_, channel_, label_, queue_.
DataChannelImpl::DataChannelImpl(std::shared_ptr<Factory> factory,
                                 ::rtc::scoped_refptr<webrtc::DataChannelInterface> channel, bool held)
    : factory_(std::move(factory)),
      channel_(std::move(channel)),
      label_(channel_->label()),
      queue_("rtc-dc-" + label_, held) {}

DataChannelImpl::~DataChannelImpl() {
  // exchange(false) makes the unregister happen at most once, whether or not
  // detachOnSignalingThread ran first; stopping the queue then drops events still waiting.
  if (observing_.exchange(false)) channel_->UnregisterObserver();
  queue_.stop();
}

void DataChannelImpl::attach() {
  // Registering before the state check means an open that happens in between is seen either by
  // OnStateChange or by the check; postOpenOnce makes a second sighting harmless.
  channel_->RegisterObserver(this);
  observing_ = true;
  // The channel may have opened before we were watching (a channel the remote side
  // announces is often open already).
  if (channel_->state() == webrtc::DataChannelInterface::kOpen) postOpenOnce();
}

void DataChannelImpl::detachOnSignalingThread() {
  if (observing_.exchange(false)) channel_->UnregisterObserver();
  queue_.stop();
  // Handlers often hold the channel or its owner; dropping them ends such cycles. They are
  // destroyed outside the lock, and a handler running now keeps its own copy.
  OpenHandler open, overflow;
  MessageHandler message;
  std::lock_guard lock(mu_);
  open.swap(onOpen_);
  message.swap(onMessage_);
  overflow.swap(onOverflow_);
}

ChannelState DataChannelImpl::State() const { return fromLibrary(channel_->state()); }

void DataChannelImpl::OnOpen(std::function<void()> handler) {
  auto h = std::make_shared<const std::function<void()>>(std::move(handler));
  // opened_ is read under the same lock that stores the handler, so either handleOpen picks up
  // this handler or this call posts it: the open event runs it exactly once.
  bool alreadyOpen;
  {
    std::lock_guard lock(mu_);
    onOpen_ = h;
    alreadyOpen = opened_;
  }
  // The open event was handled before this handler existed: run it now, on the queue.
  if (alreadyOpen && *h) queue_.post([h] { (*h)(); });
}

void DataChannelImpl::OnMessage(std::function<void(std::span<const std::uint8_t>)> handler) {
  auto h = std::make_shared<const std::function<void(std::span<const std::uint8_t>)>>(std::move(handler));
  std::lock_guard lock(mu_);
  onMessage_ = std::move(h);
}

util::Status DataChannelImpl::checkSize(std::size_t bytes) const {
  // An empty message passes; only sizes above MaxMessageSize fail, and the error names the label.
  if (bytes <= MaxMessageSize) return {};
  return util::fail(fmt::format("rtc: message of {} bytes on \"{}\" exceeds {} bytes", bytes, label_, MaxMessageSize));
}

util::Status DataChannelImpl::Send(std::span<const std::uint8_t> message) {
  if (auto s = checkSize(message.size()); !s) return s;
  // The bytes are copied into the library's buffer, so message need only live for this call.
  const webrtc::DataBuffer buffer(::rtc::CopyOnWriteBuffer(message.data(), message.size()), /*binary=*/true);
  return sendBuffers(std::span(&buffer, 1), message.size());
}

util::Status DataChannelImpl::SendAll(std::span<const std::vector<std::uint8_t>> messages) {
  std::vector<webrtc::DataBuffer> buffers;
  buffers.reserve(messages.size());
  std::uint64_t bytes = 0;
  for (const auto& m : messages) {
    // Every message is checked before any is sent, so one oversized entry fails the whole batch
    // with nothing sent; bytes is the total that is checked against the queue ceiling.
    if (auto s = checkSize(m.size()); !s) return s;
    buffers.emplace_back(::rtc::CopyOnWriteBuffer(m.data(), m.size()), /*binary=*/true);
    bytes += m.size();
  }
  return sendBuffers(buffers, bytes);
}

util::Status DataChannelImpl::sendBuffers(std::span<const webrtc::DataBuffer> buffers, std::uint64_t bytes) {
  enum class Outcome { sent, notOpen, queueFull, refused };
  // The state check, the ceiling check and the sends run as one task on the signaling thread, so
  // no state change slips between them. Example: with 15 MiB buffered, a 2 MiB batch gives 17 MiB,
  // which exceeds 16 MiB, so queueFull is returned and nothing is sent. A refused send stops the
  // loop, and the buffers before it stay sent.
  Outcome outcome = factory_->signaling->BlockingCall([&] {
    if (channel_->state() != webrtc::DataChannelInterface::kOpen) return Outcome::notOpen;
    if (channel_->buffered_amount() + bytes > maxQueuedBytes) return Outcome::queueFull;
    Outcome result = Outcome::sent;
    for (const auto& buffer : buffers) {
      if (!channel_->Send(buffer)) {
        result = Outcome::refused;
        break;
      }
    }
    // Refreshed after the sends so BufferedAmount already counts them before the library's change
    // callback arrives.
    buffered_ = channel_->buffered_amount();
    return result;
  });
  switch (outcome) {
    case Outcome::sent: return {};
    case Outcome::notOpen: return util::fail(fmt::format("rtc: channel \"{}\" is not open", label_));
    case Outcome::queueFull: return util::fail(fmt::format("rtc: send queue of \"{}\" is full", label_));
    case Outcome::refused: break;
  }
  return util::fail(fmt::format("rtc: send on \"{}\" failed", label_));
}

std::uint64_t DataChannelImpl::BufferedAmount() const { return buffered_; }

void DataChannelImpl::Close() { channel_->Close(); }

void DataChannelImpl::OnStateChange() {
  buffered_ = channel_->buffered_amount();  // a closing channel drops what it held
  if (channel_->state() == webrtc::DataChannelInterface::kOpen) postOpenOnce();
}

void DataChannelImpl::OnMessage(const webrtc::DataBuffer& buffer) {
  // Bytes that are posted but not yet handled are counted against maxIncomingBytes. Example: with
  // a 64 MiB limit and 63 MiB waiting, a 2 MiB message overflows. The channel is closed, the
  // overflow handler is posted and every later message is dropped at the top of this method.
  if (overflowed_) return;
  const std::uint64_t size = buffer.data.size();
  if (incoming_ + size > factory_->maxIncomingBytes) {
    overflowed_ = true;
    channel_->Close();
    // A weak pointer keeps the queued work from holding the channel alive; once the channel is
    // gone the handler is not run.
    queue_.post([w = weak_from_this()] {
      auto self = w.lock();
      if (!self) return;
      OpenHandler h;
      {
        std::lock_guard lock(self->mu_);
        h = self->onOverflow_;
      }
      if (h && *h) (*h)();
    });
    return;
  }
  incoming_ += size;
  // The buffer's storage is shared, not copied.
  queue_.post([w = weak_from_this(), data = buffer.data] {
    auto self = w.lock();
    if (!self) return;
    // Decremented before the overflow check so the counter still drains for messages that are
    // skipped after an overflow.
    self->incoming_ -= data.size();
    if (self->overflowed_) return;  // what is left of an overflowed queue goes unread
    MessageHandler h;
    {
      std::lock_guard lock(self->mu_);
      h = self->onMessage_;
    }
    if (h && *h) (*h)(std::span<const std::uint8_t>(data.cdata(), data.size()));
  });
}

void DataChannelImpl::OnOverflow(std::function<void()> handler) {
  auto h = std::make_shared<const std::function<void()>>(std::move(handler));
  std::lock_guard lock(mu_);
  onOverflow_ = std::move(h);
}

void DataChannelImpl::OnBufferedAmountChange(std::uint64_t) { buffered_ = channel_->buffered_amount(); }

void DataChannelImpl::postOpenOnce() {
  // Only the first of attach and OnStateChange to see the channel open posts the open event.
  if (openPosted_.exchange(true)) return;
  queue_.post([w = weak_from_this()] {
    if (auto self = w.lock()) self->handleOpen();
  });
}

void DataChannelImpl::handleOpen() {
  OpenHandler h;
  {
    std::lock_guard lock(mu_);
    // Setting opened_ under the lock tells a later OnOpen to post its handler itself.
    opened_ = true;
    h = onOpen_;
  }
  if (h && *h) (*h)();
}

}  // namespace velmo::rtc
