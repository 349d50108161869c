#include "ui/engine_bridge.hpp"

#include "host/engine.hpp"
#include "host/session.hpp"
#include "journal/store.hpp"
#include "ui/background.hpp"
#include "ui/consent_dialog.hpp"
#include "ui/main_window.hpp"
#include "ui/notify.hpp"
#include "ui/ui_thread.hpp"

namespace velmo::ui {

void EngineBridge::connect(host::Engine& engine) {
  QWidget* ui = &window_;
  engine.OnID = [this, ui](const std::string& id) { postToUi(ui, [this, id] { window_.onID(id); }); };
  engine.OnStatus = [this, ui](const std::string& text) { postToUi(ui, [this, text] { window_.onStatus(text); }); };
  engine.OnConsent = [this, ui](host::ConsentRequest request) {
    postToUi(ui, [this, request = std::move(request)] {
      // The answer ends in a send to the rendezvous server: never on the UI thread.
      auto respond = [this, answer = request.Respond](bool accepted, proto::Permissions perms) {
        worker_.run([answer, accepted, perms] { answer(accepted, perms); });
      };
      showConsent(QString::fromStdString(request.FromName), std::move(respond));
    });
  };
  engine.OnSessionStart = [this, ui](std::shared_ptr<host::Session> session) {
    postToUi(ui, [this, session = std::move(session)] {
      toolbar_ = showToolbar(hostSessionControls(session, worker_));
    });
  };
  engine.OnSessionEnd = [this, ui] {
    postToUi(ui, [this] {
      if (toolbar_) toolbar_->close();
      toolbar_.reset();
    });
  };
  engine.OnLink = [this, ui](bool relayed, bool reconnecting) {
    postToUi(ui, [this, relayed, reconnecting] {
      if (toolbar_) toolbar_->setLink(relayed, reconnecting);
    });
  };
  engine.OnFileReceived = [](const std::string& name, const std::string& path, const util::Status& result) {
    notifyFileReceived(name, path, !result.has_value());
  };
  engine.OnSessionRecord = [store = window_.journalStore()](const journal::Entry& entry) {
    // A journal that cannot be written costs only the local record.
    if (store) (void)store->Append(entry);
  };
}

}  // namespace velmo::ui
