/*
 * Creates the receiver lazily under the lock, then hands the message over outside it, so Handle's
 * callbacks never run while mu_ is held.
 */
#include "filexfer/incoming.hpp"

#include "filexfer/downloads.hpp"

namespace velmo::filexfer {

void Incoming::onFile(bool granted, std::span<const std::uint8_t> message) {
  if (!granted) return;
  std::shared_ptr<Receiver> rx;
  {
    std::lock_guard lock(mu_);
    if (!rx_) rx_ = std::make_shared<Receiver>(DownloadsDir(), onDone_);
    rx = rx_;
  }
  rx->Handle(message);
}

}  // namespace velmo::filexfer
