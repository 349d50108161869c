/*
 * Builds the consent window and makes sure it gives exactly one answer. The buttons and the
 * countdown lead to decide, while Esc and the window's close lead to closeEvent; both paths go
 * through claim(), so only the first of them reaches respond_. decide then calls close(), whose
 * closeEvent finds the claim already taken and only closes. The timer fires every `tick`, and
 * countDown lowers remaining_ by one each time and refuses once it reaches zero.
 */
#include "ui/consent_dialog.hpp"

#include <QCheckBox>
#include <QCloseEvent>
#include <QFrame>
#include <QKeyEvent>
#include <QGridLayout>
#include <QLabel>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

#include "ui/theme.hpp"
#include "ui/ui_text.hpp"

namespace velmo::ui {
namespace {

QString countdownText(int seconds) { return uiText("consentDialog", "Автоотказ через %1 с").arg(seconds); }

QCheckBox* permissionBox(const QString& text, QVBoxLayout* layout) {
  auto* box = new QCheckBox(text);
  box->setAccessibleName(text);
  layout->addWidget(box);
  return box;
}

}  // namespace

consentDialog::consentDialog(const QString& fromName, Respond respond, std::chrono::milliseconds tick)
    : respond_(std::move(respond)) {
  setWindowTitle(uiText("consentDialog", "Velmo — входящее подключение"));
  setWindowIcon(logoIcon());
  // A request must not hide behind other windows while its countdown runs.
  setWindowFlag(Qt::WindowStaysOnTopHint);
  setAttribute(Qt::WA_DeleteOnClose);

  auto* layout = new QVBoxLayout(this);
  auto* who = new QLabel(uiText("consentDialog", "«%1» запрашивает подключение\nк этому компьютеру").arg(fromName));
  who->setAlignment(Qt::AlignCenter);
  QFont bold = who->font();
  bold.setBold(true);
  who->setFont(bold);
  // The name is the requester's own text: never read as markup.
  who->setTextFormat(Qt::PlainText);
  layout->addWidget(who);
  auto* line = new QFrame;
  line->setFrameShape(QFrame::HLine);
  layout->addWidget(line);

  view_ = permissionBox(uiText("consentDialog", "Просмотр экрана"), layout);
  view_->setChecked(true);
  // The view box is shown checked and cannot be changed; decide sends View as true whatever the
  // box says.
  view_->setEnabled(false);
  control_ = permissionBox(uiText("consentDialog", "Управление мышью и клавиатурой"), layout);
  clipboard_ = permissionBox(uiText("consentDialog", "Буфер обмена (текст/картинки)"), layout);
  files_ = permissionBox(uiText("consentDialog", "Передача файлов"), layout);

  countdown_ = new QLabel(countdownText(kCountdownSeconds));
  countdown_->setAlignment(Qt::AlignCenter);
  countdown_->setAccessibleName(uiText("consentDialog", "Автоотказ"));
  layout->addWidget(countdown_);

  auto* buttons = new QGridLayout;
  auto* refuse = new QPushButton(uiText("consentDialog", "Отклонить"));
  refuse->setAccessibleName(refuse->text());
  setEmphasis(refuse, Emphasis::Danger);
  auto* accept = new QPushButton(uiText("consentDialog", "Разрешить"));
  accept->setAccessibleName(accept->text());
  setEmphasis(accept, Emphasis::Primary);
  // From the keyboard: Tab between the two, Enter or Space answers with the one in focus, and
  // the refusal has the focus first, so a stray Enter never lets anyone in. Esc closes, which
  // refuses with nothing granted.
  for (QPushButton* b : {refuse, accept}) b->setAutoDefault(true);
  buttons->addWidget(refuse, 0, 0);
  buttons->addWidget(accept, 0, 1);
  layout->addLayout(buttons);
  refuse->setFocus();
  connect(refuse, &QPushButton::clicked, this, [this] { decide(false); });
  connect(accept, &QPushButton::clicked, this, [this] { decide(true); });

  // The timer is a child of the dialog, so it is deleted along with it when the closed dialog
  // deletes itself.
  timer_ = new QTimer(this);
  timer_->setInterval(tick);
  connect(timer_, &QTimer::timeout, this, [this] { countDown(); });
  timer_->start();
}

void consentDialog::decide(bool accepted) {
  // A second click, a late countdown tick or a close after the answer all return here.
  if (!claim()) return;
  timer_->stop();
  respond_(accepted, proto::Permissions{.View = true,
                                        .Control = control_->isChecked(),
                                        .Clipboard = clipboard_->isChecked(),
                                        .Files = files_->isChecked()});
  // The closeEvent that follows finds the claim taken and does not answer again; the dialog then
  // deletes itself.
  close();
}

void consentDialog::keyPressEvent(QKeyEvent* event) {
  // Esc goes through close() and therefore closeEvent, which refuses with default-constructed
  // Permissions.
  if (event->key() == Qt::Key_Escape) {
    close();
    return;
  }
  QWidget::keyPressEvent(event);
}

void consentDialog::closeEvent(QCloseEvent* event) {
  if (claim()) {
    timer_->stop();
    // The timer is stopped before answering, as in decide, so no tick arrives after the refusal.
    respond_(false, proto::Permissions{});
  }
  QWidget::closeEvent(event);
}

void consentDialog::countDown() {
  // Stops a tick that arrives after the answer from changing the label.
  if (decided()) return;
  --remaining_;
  countdown_->setText(countdownText(remaining_));
  // Starting from 60, the 60th tick brings remaining_ to 0, the label shows 0 and the request is
  // refused.
  if (remaining_ <= 0) decide(false);
}

consentDialog* showConsent(const QString& fromName, consentDialog::Respond respond, std::chrono::milliseconds tick) {
  auto* dialog = new consentDialog(fromName, std::move(respond), tick);
  // raise and activateWindow bring the new request in front of other windows and give it focus.
  dialog->resize(360, 280);
  dialog->show();
  dialog->raise();
  dialog->activateWindow();
  return dialog;
}

}  // namespace velmo::ui
