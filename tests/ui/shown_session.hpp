#pragma once
// A host session that only shows itself, for tests of how the toolbar looks: a name and view
// permission, and nothing done on a change.

#include <string>
#include <utility>

#include "ui/session_toolbar.hpp"

namespace velmo::test {

class ShownSession final : public ui::SessionControls {
 public:
  explicit ShownSession(std::string peer = "x") : peer_(std::move(peer)) {}
  std::string PeerName() const override { return peer_; }
  proto::Permissions Perms() const override { return {.View = true}; }
  void SetControl(bool) override {}
  void SetClipboard(bool) override {}
  void SetFiles(bool) override {}
  void SendFile(std::filesystem::path, filexfer::SendProgress, filexfer::SendDone, std::stop_token) override {}
  void Close() override {}

 private:
  std::string peer_;
};

}  // namespace velmo::test
