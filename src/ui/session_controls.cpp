/*
 * Adapts a host session to the toolbar's SessionControls. Reads and file sends call the session
 * directly on the caller's thread. Permission changes and the close are posted to the Background
 * worker. Each posted task captures its own copy of the shared pointer, so the session stays alive
 * until the task has run even if the adapter is gone first.
 */
#include "ui/session_controls.hpp"

#include "host/session.hpp"
#include "ui/background.hpp"

namespace velmo::ui {
namespace {

class HostSessionControls final : public SessionControls {
 public:
  HostSessionControls(std::shared_ptr<host::Session> session, Background& worker)
      : session_(std::move(session)), worker_(worker) {}

  std::string PeerName() const override { return session_->PeerName(); }
  proto::Permissions Perms() const override { return session_->Perms(); }
  void SetControl(bool on) override {
    worker_.run([s = session_, on] { s->SetControl(on); });
  }
  void SetClipboard(bool on) override {
    worker_.run([s = session_, on] { s->SetClipboard(on); });
  }
  void SetFiles(bool on) override {
    worker_.run([s = session_, on] { s->SetFiles(on); });
  }
  void SendFile(std::filesystem::path path, filexfer::SendProgress progress, filexfer::SendDone done) override {
    session_->SendFile(std::move(path), std::move(progress), std::move(done));
  }
  void Close() override {
    worker_.run([s = session_] { s->Close(); });
  }

 private:
  const std::shared_ptr<host::Session> session_;
  // Held by reference: the worker must outlive this adapter, since every permission change and
  // close is posted to it.
  Background& worker_;
};

}  // namespace

std::shared_ptr<SessionControls> hostSessionControls(std::shared_ptr<host::Session> session, Background& worker) {
  return std::make_shared<HostSessionControls>(std::move(session), worker);
}

}  // namespace velmo::ui
