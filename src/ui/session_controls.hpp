#pragma once
// What the session toolbar may do with an incoming session. The host session is one such
// object (through hostSessionControls); tests give a recorder.

#include <filesystem>
#include <memory>
#include <string>

#include "filexfer/send.hpp"
#include "proto/signal_msg.hpp"

namespace velmo::host {
class Session;
}

namespace velmo::ui {

class Background;

class SessionControls {
 public:
  virtual ~SessionControls() = default;
  virtual std::string PeerName() const = 0;
  virtual proto::Permissions Perms() const = 0;
  virtual void SetControl(bool on) = 0;
  virtual void SetClipboard(bool on) = 0;
  virtual void SetFiles(bool on) = 0;
  virtual void SendFile(std::filesystem::path path, filexfer::SendProgress progress, filexfer::SendDone done) = 0;
  virtual void Close() = 0;
};

// A host session seen from the toolbar: permission changes and the close run on `worker`,
// since they send to the viewer and a close joins the session's tasks; the rest is direct.
std::shared_ptr<SessionControls> hostSessionControls(std::shared_ptr<host::Session> session, Background& worker);

}  // namespace velmo::ui
