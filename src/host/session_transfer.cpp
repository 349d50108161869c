// Clipboard synchronisation and file transfer of a host session: the permission gates and
// the channels they use. Both stop with the session.

#include "host/engine.hpp"
#include "host/engine_ref.hpp"
#include "host/session.hpp"

namespace velmo::host {

void Session::applyClipboardPerm() {
  std::shared_ptr<rtc::DataChannel> ch;
  {
    std::lock_guard lock(pcMu_);
    ch = clipCh_;
  }
  std::shared_ptr<clip::Clipboard> cb;
  ref_->with([&](Engine& e) { cb = e.Clipboard; });
  clip_.apply(Perms().Clipboard, std::move(cb), clip::sendOver(std::move(ch)), stop_.get_token());
}

void Session::onClip(std::span<const std::uint8_t> message) { clip_.onClip(Perms().Clipboard, message); }

void Session::SendFile(std::filesystem::path path, filexfer::SendProgress progress, filexfer::SendDone done,
                       std::stop_token cancel) {
  bool granted = Perms().Files;
  std::shared_ptr<rtc::DataChannel> ch;
  if (granted) {
    std::lock_guard lock(pcMu_);
    ch = fileCh_;
  }
  outgoing_.start(granted, filexfer::channelOver(std::move(ch)), stop_.get_token(), std::move(path),
                  std::move(progress), std::move(done), std::move(cancel));
}

void Session::onFile(std::span<const std::uint8_t> message) { incoming_.onFile(Perms().Files, message); }

void Session::fileReceived(const std::string& name, const std::string& path, std::optional<util::Error> error) {
  util::Status result;
  if (error) result = std::unexpected(std::move(*error));
  ref_->with([&](Engine& e) {
    if (e.OnFileReceived) e.OnFileReceived(name, path, result);
  });
}

}  // namespace velmo::host
