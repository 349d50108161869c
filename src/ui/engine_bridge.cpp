/*
 * Wires each host engine callback to the main window. Every callback posts its work to the UI
 * thread through postToUi, with the window as the context. Consent answers are handed to the
 * background worker rather than run on the UI thread. Finished sessions are appended to the local
 * journal and, while an account is signed in, passed on to the session reports queue. toolbar_
 * holds the current incoming session's toolbar: it is opened at session start, closed at session
 * end, and link changes reach it only while it exists.
 */
#include "ui/engine_bridge.hpp"

#include "host/engine.hpp"
#include "host/session.hpp"
#include "journal/store.hpp"
#include "ui/background.hpp"
#include "ui/consent_dialog.hpp"
#include "ui/main_window.hpp"
#include "ui/notify.hpp"
#include "ui/session_reports.hpp"
#include "ui/ui_thread.hpp"
#include "util/log.hpp"

namespace velmo::ui {

void EngineBridge::connect(host::Engine& engine) {
  QWidget* ui = &window_;
  // The log line is written on the engine's thread at once; the window shows the ID only when the
  // posted task runs.
  engine.OnID = [this, ui](const std::string& id) {
    // In the log too: whoever reads it (support, scripts) finds the ID this computer has.
    util::logf("[host] ID этого компьютера: {}", id);
    postToUi(ui, [this, id] { window_.onID(id); });
  };
  engine.OnStatus = [this, ui](const std::string& text) { postToUi(ui, [this, text] { window_.onStatus(text); }); };
  engine.OnConsent = [this, ui](host::ConsentRequest request) {
    postToUi(ui, [this, request = std::move(request)] {
      // The answer ends in a send to the rendezvous server: never on the UI thread.
      auto respond = [this, answer = request.Respond](bool accepted, proto::Permissions perms) {
        // The worker task copies the answer, the choice and the permissions, so it needs nothing
        // from the dialog or the request once it is queued.
        worker_.run([answer, accepted, perms] { answer(accepted, perms); });
      };
      showConsent(QString::fromStdString(request.FromName), std::move(respond));
    });
  };
  engine.OnSessionStart = [this, ui](std::shared_ptr<host::Session> session) {
    postToUi(ui, [this, session = std::move(session)] {
      // Assigning here replaces and destroys any toolbar still held from an earlier session.
      toolbar_ = showToolbar(hostSessionControls(session, worker_));
    });
  };
  engine.OnSessionEnd = [this, ui] {
    postToUi(ui, [this] {
      // An end with no toolbar open does nothing; close comes before reset so the window is closed
      // before it is destroyed.
      if (toolbar_) toolbar_->close();
      toolbar_.reset();
    });
  };
  engine.OnLink = [this, ui](bool relayed, bool reconnecting) {
    postToUi(ui, [this, relayed, reconnecting] {
      // Link changes that arrive before a session's toolbar opens, or after it closes, are
      // dropped.
      if (toolbar_) toolbar_->setLink(relayed, reconnecting);
    });
  };
  // Not posted: this runs on the engine's thread. The third argument is true when result carries
  // an error.
  engine.OnFileReceived = [](const std::string& name, const std::string& path, const util::Status& result) {
    notifyFileReceived(name, path, !result.has_value());
  };
  // The store pointer is captured once, at connect time. This runs on the engine's thread, and the
  // result of Append is discarded.
  engine.OnSessionRecord = [this, store = window_.journalStore()](const journal::Entry& entry) {
    // A journal that cannot be written costs only the local record.
    if (store) (void)store->Append(entry);
    // A session is reported only while the account area holds a signed-in session.
    if (auto account = window_.account()->session()) reportSession(std::move(account), entry);
  };
}

void EngineBridge::reportSession(std::shared_ptr<login::Session> account, const journal::Entry& entry) {
  // Whole seconds since the epoch, truncated by duration_cast: 1,999 ms after a whole second still
  // counts as that second.
  auto unix = [](journal::Time t) {
    return std::chrono::duration_cast<std::chrono::seconds>(t.time_since_epoch()).count();
  };
  login::SessionReport report{.Peer = entry.Peer,
                              .Started = unix(entry.Start),
                              .Ended = unix(entry.End),
                              .Control = entry.Control,
                              .Clipboard = entry.Clipboard,
                              .Files = entry.Files,
                              .Relayed = entry.Relayed,
                              .Reason = entry.Reason};
  reports_.report(std::move(account), std::move(report));
}

}  // namespace velmo::ui
