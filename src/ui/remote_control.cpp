/*
 * Wraps a viewer connection behind RemoteControl. Input and settings calls go straight to the
 * connection on the caller's thread. Close and the release of this wrapper's reference are handed
 * to one shared background worker.
 */
#include "ui/remote_control.hpp"

#include "ui/background.hpp"
#include "viewer/conn.hpp"

namespace velmo::ui {
namespace {

// One worker for every remote window: closing a connection sends its "bye", shuts the peer
// connection down and joins its tasks.
Background& closer() {
  // A function-local static, made on the first call and shared by every wrapper.
  static Background worker;
  return worker;
}

class ConnControl final : public RemoteControl {
 public:
  explicit ConnControl(std::shared_ptr<viewer::Conn> conn) : conn_(std::move(conn)) {}
  ~ConnControl() override {
    // The reference moves into the task, so if it is the last one the connection is destroyed on
    // the worker.
    closer().run([c = std::move(conn_)]() mutable { c.reset(); });
  }

  void MouseMove(std::int64_t x, std::int64_t y) override { conn_->MouseMove(x, y); }
  void MouseButton(int button, bool down, std::int64_t x, std::int64_t y) override {
    conn_->MouseButton(button, down, x, y);
  }
  void Wheel(std::int64_t dx, std::int64_t dy) override { conn_->Wheel(dx, dy); }
  void Key(std::string_view name, bool down) override { conn_->Key(name, down); }
  void Text(std::string_view text) override { conn_->Text(text); }
  void SendCombo(const std::vector<std::string>& keys) override { conn_->SendCombo(keys); }
  void SendCAD() override { conn_->SendCAD(); }
  void SetQuality(std::int64_t q, std::int64_t sc) override { conn_->SetQuality(q, sc); }
  void SetDisplay(std::int64_t index) override { conn_->SetDisplay(index); }
  void SendFile(std::filesystem::path path, filexfer::SendProgress progress, filexfer::SendDone done,
                std::stop_token cancel) override {
    conn_->SendFile(std::move(path), std::move(progress), std::move(done), std::move(cancel));
  }
  void Close() override {
    // The task holds its own copy of the reference, so the connection stays alive even if this
    // wrapper is destroyed before the worker runs it.
    closer().run([c = conn_] { c->Close(); });
  }

 private:
  std::shared_ptr<viewer::Conn> conn_;
};

}  // namespace

std::shared_ptr<RemoteControl> controlOver(std::shared_ptr<viewer::Conn> conn) {
  return std::make_shared<ConnControl>(std::move(conn));
}

}  // namespace velmo::ui
