#pragma once
// The desktop application's main window: this computer's ID and the host's status, the form
// that connects to another computer or a browser page, the account area, the journal and the
// settings (start at logon, this computer's name, unattended access).
//
// Everything here runs on the UI thread. The engine's reports reach the window through the
// on… operations, which the application posts there (app.cpp).

#include <QWidget>

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "config/config.hpp"
#include "device/identity.hpp"
#include "journal/store.hpp"
#include "ui/viewer_target.hpp"

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;

namespace velmo::ui {

class Background;
class brandButton;

class mainWindow : public QWidget {
 public:
  // `store` is absent when the configuration folder is unknown; `identity` when the device key
  // could not be loaded. Slow work (saving a new password) runs on `worker`.
  mainWindow(config::Config cfg, std::shared_ptr<journal::Store> store, std::optional<device::Identity> identity,
             Background& worker);

  // --- the engine's reports, on the UI thread ---
  void onID(const std::string& id);
  void onStatus(const std::string& text);

  // --- the connect action and the settings, also for tests ---
  void connectAction();
  void toggleSettings();
  void save();

  // Widgets that tests and the screenshot tool look at.
  QLabel* idLabel() const { return idLabel_; }
  QLabel* statusLabel() const { return status_; }
  QComboBox* targetSelect() const { return target_; }
  QLineEdit* idEntry() const { return idEntry_; }
  QLineEdit* passwordEntry() const { return password_; }
  QWidget* settingsPanel() const { return settings_; }
  QPushButton* settingsButton() const { return settingsBtn_; }
  QPushButton* copyButton() const { return copyBtn_; }
  QLineEdit* nameEntry() const { return name_; }
  QCheckBox* unattendedBox() const { return unattended_; }
  QCheckBox* controlBox() const { return autoControl_; }
  QCheckBox* clipboardBox() const { return autoClipboard_; }
  QLineEdit* newPasswordEntry() const { return newPassword_; }
  QCheckBox* autostartBox() const { return autostart_; }
  const std::shared_ptr<journal::Store>& journalStore() const { return store_; }

 protected:
  void closeEvent(QCloseEvent* event) override;

 public:
  // Runs once when the window closes (the application stops the engine).
  std::function<void()> onClose;
  // The connect action's last step; opens the remote window unless a test replaced it.
  std::function<void(const std::string& id, const std::string& password, viewerTarget target)> onConnect;

 private:
  QWidget* buildSettings();
  void targetChanged(int index);
  void copyID();

  const config::Config cfg_;  // as loaded at start; saving works on copies
  const std::shared_ptr<journal::Store> store_;
  const std::optional<device::Identity> identity_;
  Background& worker_;
  std::string id_;  // the ID as the engine reported it

  QLabel* idLabel_;
  QPushButton* copyBtn_;
  QComboBox* target_;
  QLineEdit* idEntry_;
  QLineEdit* password_;
  QLabel* account_;
  brandButton* signIn_;
  QPushButton* signOut_;
  QPushButton* addressBook_;
  QLabel* status_;
  QPushButton* settingsBtn_;
  QWidget* settings_;
  QCheckBox* autostart_;
  QLineEdit* name_;
  QCheckBox* unattended_;
  QCheckBox* autoControl_;
  QCheckBox* autoClipboard_;
  QLineEdit* newPassword_;
  QPushButton* saveBtn_;
};

}  // namespace velmo::ui
