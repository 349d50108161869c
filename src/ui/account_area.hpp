#pragma once
// The main window's account area: who is signed in, "Войти в аккаунт", "Выйти" and
// "Адресная книга". Signing in waits for the system browser for up to three minutes and the
// silent sign-in at start goes to the network, so both run on tasks of their own and post
// their outcome to the UI thread.

#include <QWidget>

#include <atomic>
#include <functional>
#include <memory>
#include <stop_token>
#include <string>
#include <thread>

#include "login/login.hpp"
#include "util/error.hpp"

class QLabel;
class QPushButton;

namespace velmo::ui {

class Background;
class brandButton;

using SessionResult = util::Result<std::shared_ptr<login::Session>>;

// The two ways to sign in; the system's talk to the account service at `base`, tests give
// their own.
struct AccountFlows {
  std::function<SessionResult(std::stop_token)> restore;  // the stored token, silently
  std::function<SessionResult(std::stop_token)> login;    // in the browser
};
AccountFlows systemAccountFlows(const std::string& base);

class accountArea : public QWidget {
 public:
  accountArea(AccountFlows flows, Background& worker, QWidget* parent = nullptr);
  // Cancels a sign-in under way and waits for its task.
  ~accountArea() override;

  // The silent sign-in of the start; nothing is shown when it fails.
  void startRestore();
  void signedIn(std::shared_ptr<login::Session> session);
  void signedOut();

  // The signed-in session, or none; any thread.
  std::shared_ptr<login::Session> session() const { return current_.load(); }

  // Opens the address book for the signed-in session.
  std::function<void(std::shared_ptr<login::Session>)> onAddressBook;

  QLabel* label() const { return label_; }
  brandButton* signInButton() const { return signIn_; }
  QPushButton* signOutButton() const { return signOut_; }
  QPushButton* addressBookButton() const { return addressBook_; }

 private:
  void login();
  void restart(std::jthread& task, std::function<void(std::stop_token)> work);

  const AccountFlows flows_;
  Background& worker_;
  std::shared_ptr<login::Session> cell_;  // UI thread only
  // The same session for readers off the UI thread (the engine's session reports).
  std::atomic<std::shared_ptr<login::Session>> current_;
  QLabel* label_;
  brandButton* signIn_;
  QPushButton* signOut_;
  QPushButton* addressBook_;
  std::jthread restoreTask_;
  std::jthread loginTask_;
};

}  // namespace velmo::ui
