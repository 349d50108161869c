#pragma once
// The question put to the local user when someone asks to connect to this computer: who asks,
// which permissions to grant, and a refusal by itself after 60 seconds. Exactly one answer per
// dialog, whichever of the two buttons, the window's close or the countdown comes first.

#include <QWidget>

#include <atomic>
#include <chrono>
#include <functional>

#include "proto/signal_msg.hpp"

class QCheckBox;
class QLabel;
class QTimer;

namespace velmo::ui {

class consentDialog : public QWidget {
 public:
  using Respond = std::function<void(bool accepted, proto::Permissions perms)>;
  static constexpr int kCountdownSeconds = 60;

  // `tick` is one step of the countdown: a second, shorter in tests.
  consentDialog(const QString& fromName, Respond respond, std::chrono::milliseconds tick);

  // The decision step of the buttons and the countdown: answers with the boxes as they stand
  // (view always granted), then closes; does nothing when already answered.
  void decide(bool accepted);

  // One step of the countdown: the label shows one second less; after 0 the request is refused.
  void countDown();

  bool decided() const { return decided_.load(); }
  QLabel* countdownLabel() const { return countdown_; }
  QCheckBox* controlBox() const { return control_; }
  QCheckBox* clipboardBox() const { return clipboard_; }
  QCheckBox* filesBox() const { return files_; }

 protected:
  // Closing the window unanswered refuses with nothing granted.
  void closeEvent(QCloseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;

 private:
  bool claim() { return !decided_.exchange(true); }

  const Respond respond_;
  std::atomic<bool> decided_ = false;
  int remaining_ = kCountdownSeconds;
  QCheckBox* view_;
  QCheckBox* control_;
  QCheckBox* clipboard_;
  QCheckBox* files_;
  QLabel* countdown_;
  QTimer* timer_;
};

// Shows the dialog (it deletes itself when closed) and returns at once.
consentDialog* showConsent(const QString& fromName, consentDialog::Respond respond,
                           std::chrono::milliseconds tick = std::chrono::seconds(1));

}  // namespace velmo::ui
