#pragma once
// Receiving files on one session side: the receiver is made on the first file message that
// arrives while files are permitted, saving into the downloads directory of that moment.

#include <memory>
#include <mutex>
#include <span>

#include "filexfer/receiver.hpp"

namespace velmo::filexfer {

class Incoming {
 public:
  explicit Incoming(Receiver::Done onDone) : onDone_(std::move(onDone)) {}

  // One message of the "file" channel; ignored without the permission.
  void onFile(bool granted, std::span<const std::uint8_t> message);

 private:
  const Receiver::Done onDone_;
  std::mutex mu_;  // guards rx_
  std::shared_ptr<Receiver> rx_;
};

}  // namespace velmo::filexfer
