/*
 * Qt widget that shows whether the user is signed in and offers sign-in, sign-out and address-book
 * buttons. Restoring a saved session and logging in each run on their own std::jthread through the
 * injected AccountFlows, and their results are posted back to the UI thread. signedIn and
 * signedOut are the only places that change cell_, current_ and which buttons are visible.
 * Sign-out forgets the stored token on the Background worker so the UI never waits on it.
 */
#include "ui/account_area.hpp"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "ui/background.hpp"
#include "ui/brand_button.hpp"
#include "ui/dialogs.hpp"
#include "ui/ui_thread.hpp"
#include "ui/ui_text.hpp"

namespace velmo::ui {

// base is captured by value, so both flows stay valid after the caller's string is gone.
AccountFlows systemAccountFlows(const std::string& base) {
  return {
      .restore = [base](std::stop_token stop) { return login::Restore(stop, base); },
      .login = [base](std::stop_token stop) { return login::Login(stop, base); },
  };
}

accountArea::accountArea(AccountFlows flows, Background& worker, QWidget* parent)
    : QWidget(parent), flows_(std::move(flows)), worker_(worker) {
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  label_ = new QLabel(uiText("accountArea", "вход не выполнен"));
  label_->setAlignment(Qt::AlignCenter);
  label_->setTextFormat(Qt::PlainText);
  label_->setAccessibleName(uiText("accountArea", "Аккаунт"));
  layout->addWidget(label_);
  signIn_ = new brandButton(uiText("accountArea", "Войти в аккаунт"), [this] { login(); });
  layout->addWidget(signIn_);
  auto* row = new QHBoxLayout;
  signOut_ = new QPushButton(uiText("accountArea", "Выйти"));
  signOut_->setAccessibleName(signOut_->text());
  addressBook_ = new QPushButton(uiText("accountArea", "Адресная книга"));
  addressBook_->setAccessibleName(addressBook_->text());
  signOut_->hide();
  addressBook_->hide();
  row->addWidget(signOut_);
  row->addWidget(addressBook_);
  layout->addLayout(row);

  connect(signOut_, &QPushButton::clicked, this, [this] {
    // Forgetting the stored token may wait a moment for the credential store; nothing is
    // sent to the service.
    if (auto s = cell_) worker_.run([s] { s->Logout(); });
    signedOut();
  });
  connect(addressBook_, &QPushButton::clicked, this, [this] {
    if (cell_ && onAddressBook) onAddressBook(cell_);
  });
}

accountArea::~accountArea() {
  // Both stops are requested first, so the two tasks wind down together before each jthread joins
  // in its own destructor.
  restoreTask_.request_stop();
  loginTask_.request_stop();
}

// Stops and joins the previous run before starting the new one, so each slot has at most one task;
// the join blocks the UI thread until the old flow returns.
void accountArea::restart(std::jthread& task, std::function<void(std::stop_token)> work) {
  task.request_stop();
  if (task.joinable()) task.join();
  task = std::jthread(std::move(work));
}

void accountArea::startRestore() {
  if (!flows_.restore) return;
  restart(restoreTask_, [this](std::stop_token stop) {
    SessionResult r = flows_.restore(stop);
    // A failed or stopped restore posts nothing, so the view stays signed out without an error.
    if (!r || stop.stop_requested()) return;
    postToUi(this, [this, s = std::move(*r)] { signedIn(s); });
  });
}

void accountArea::login() {
  if (!flows_.login) return;
  // The button stays disabled until the posted result re-enables it, which prevents overlapping
  // logins from repeated clicks.
  signIn_->setEnabled(false);
  restart(loginTask_, [this](std::stop_token stop) {
    SessionResult r = flows_.login(stop);
    if (stop.stop_requested()) return;
    postToUi(this, [this, r = std::move(r)] {
      signIn_->setEnabled(true);
      if (!r)
        dialogs().error(window(), shownText(r.error().message));
      else
        signedIn(*r);
    });
  });
}

void accountArea::signedIn(std::shared_ptr<login::Session> session) {
  cell_ = session;
  current_.store(session);
  label_->setText(uiText("accountArea", "Вход: %1 · %2 (%3)")
                      .arg(QString::fromStdString(session->Email), QString::fromStdString(session->Team),
                           QString::fromStdString(session->Role)));
  signIn_->hide();
  signOut_->show();
  addressBook_->show();
}

void accountArea::signedOut() {
  cell_.reset();
  current_.store(nullptr);
  label_->setText(uiText("accountArea", "вход не выполнен"));
  signOut_->hide();
  addressBook_->hide();
  signIn_->show();
}

}  // namespace velmo::ui
