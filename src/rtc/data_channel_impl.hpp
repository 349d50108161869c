#pragma once
// DataChannel over the WebRTC library's data channel (internal to the rtc package).

#include <atomic>
#include <memory>
#include <mutex>

#include <api/data_channel_interface.h>

#include "rtc/data_channel.hpp"
#include "rtc/event_queue.hpp"
#include "rtc/factory.hpp"

namespace velmo::rtc {

class DataChannelImpl final : public DataChannel,
                              public webrtc::DataChannelObserver,
                              public std::enable_shared_from_this<DataChannelImpl> {
 public:
  // A held channel runs no handler until release() (see EventQueue).
  DataChannelImpl(std::shared_ptr<Factory> factory,
                  ::rtc::scoped_refptr<webrtc::DataChannelInterface> channel, bool held);
  ~DataChannelImpl() override;

  // Starts observing the library's channel. Call once, right after construction.
  void attach();
  void release() { queue_.release(); }
  // Stops observing and drops pending events; call on the signaling thread, before the
  // peer connection is closed.
  void detachOnSignalingThread();

  std::string Label() const override { return label_; }
  ChannelState State() const override;
  void OnOpen(std::function<void()> handler) override;
  void OnMessage(std::function<void(std::span<const std::uint8_t>)> handler) override;
  void OnOverflow(std::function<void()> handler) override;
  util::Status Send(std::span<const std::uint8_t> message) override;
  using DataChannel::Send;
  util::Status SendAll(std::span<const std::vector<std::uint8_t>> messages) override;
  std::uint64_t BufferedAmount() const override;
  void Close() override;

 private:
  // webrtc::DataChannelObserver, called on the signaling thread.
  void OnStateChange() override;
  void OnMessage(const webrtc::DataBuffer& buffer) override;
  void OnBufferedAmountChange(std::uint64_t sentDataSize) override;

  // The checks and the sends of `buffers` (`bytes` in all) in one hop to the signaling thread.
  util::Status sendBuffers(std::span<const webrtc::DataBuffer> buffers, std::uint64_t bytes);
  util::Status checkSize(std::size_t bytes) const;
  void postOpenOnce();
  void handleOpen();

  using OpenHandler = std::shared_ptr<const std::function<void()>>;
  using MessageHandler = std::shared_ptr<const std::function<void(std::span<const std::uint8_t>)>>;

  const std::shared_ptr<Factory> factory_;
  const ::rtc::scoped_refptr<webrtc::DataChannelInterface> channel_;
  const std::string label_;
  EventQueue queue_;
  std::atomic<bool> observing_ = false;
  std::atomic<bool> openPosted_ = false;
  // The library's buffered amount as of its last change, kept here so that senders polling
  // it (every message of a file transfer, every captured frame) need no thread hop.
  std::atomic<std::uint64_t> buffered_ = 0;
  // Bytes of received messages not yet handled; once it would pass the limit the channel
  // has overflowed and delivers nothing more.
  std::atomic<std::uint64_t> incoming_ = 0;
  std::atomic<bool> overflowed_ = false;

  mutable std::mutex mu_;  // guards the fields below
  bool opened_ = false;    // the open event has been handled on the queue
  OpenHandler onOpen_;
  MessageHandler onMessage_;
  OpenHandler onOverflow_;
};

}  // namespace velmo::rtc
