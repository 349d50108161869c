// Clipboard synchronisation and file transfer of a viewer connection: the permission gates
// and the channels they use. Both stop when the connection closes.

#include "viewer/conn.hpp"

namespace velmo::viewer {

void Conn::applyClipboardPerm() {
  clip_.apply(Perms().Clipboard, settings_.Clipboard, clip::sendOver(clipCh_), stopTasks_.get_token());
}

void Conn::onClip(std::span<const std::uint8_t> message) { clip_.onClip(Perms().Clipboard, message); }

void Conn::SendFile(std::filesystem::path path, filexfer::SendProgress progress, filexfer::SendDone done,
                    std::stop_token cancel) {
  outgoing_.start(Perms().Files, filexfer::channelOver(fileCh_), stopTasks_.get_token(), std::move(path),
                  std::move(progress), std::move(done), std::move(cancel));
}

void Conn::onFile(std::span<const std::uint8_t> message) { incoming_.onFile(Perms().Files, message); }

}  // namespace velmo::viewer
