/*
 * Builds the main window: the local ID with a copy button, the connect form, the account area, the
 * status line, the journal button and a folding settings panel. The engine reaches the window
 * through onID and onStatus. The connect form calls onConnect, which the constructor sets to open
 * a viewer. Saving builds a SettingsForm on the UI thread and gives it, with a copy of cfg_, to
 * the worker, which posts the outcome back to the UI thread. Because the layout has a fixed size,
 * showing or hiding the settings panel resizes the window.
 */
#include "ui/main_window.hpp"

#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QCloseEvent>
#include <QComboBox>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

#include "autostart/autostart.hpp"
#include "ui/background.hpp"
#include "ui/brand_button.hpp"
#include "ui/address_book.hpp"
#include "ui/dialogs.hpp"
#include "ui/id_format.hpp"
#include "ui/journal_window.hpp"
#include "ui/open_viewer.hpp"
#include "ui/settings_save.hpp"
#include "ui/named_button.hpp"
#include "ui/theme.hpp"
#include "ui/ui_thread.hpp"
#include "ui/ui_text.hpp"

namespace velmo::ui {
namespace {

QString computerPlaceholder() { return uiText("mainWindow", "ID удалённой машины, напр. 123 456 789"); }
QString browserPlaceholder() { return uiText("mainWindow", "ID страницы браузера, напр. 123 456 789"); }
// The arrow tells whether the settings panel is open; toggleSettings switches between the two
// labels.
QString settingsClosed() { return uiText("mainWindow", "Настройки  ▼"); }
QString settingsOpen() { return uiText("mainWindow", "Настройки  ▲"); }

QFrame* separator() {
  auto* line = new QFrame;
  line->setFrameShape(QFrame::HLine);
  return line;
}

QLabel* centred(const QString& text) {
  auto* label = new QLabel(text);
  label->setAlignment(Qt::AlignCenter);
  return label;
}

QLineEdit* entry(const QString& placeholder, bool masked = false) {
  auto* e = new QLineEdit;
  e->setPlaceholderText(placeholder);
  // The accessible name copies the placeholder; targetChanged changes both together for the ID
  // entry.
  e->setAccessibleName(placeholder);
  if (masked) e->setEchoMode(QLineEdit::Password);
  return e;
}

QCheckBox* checkBox(const QString& text) {
  auto* box = new QCheckBox(text);
  box->setAccessibleName(text);
  return box;
}

// The typed ID as it is sent: trimmed, and without the spaces that group its digits.
std::string cleanID(const QString& typed) { return typed.trimmed().remove(u' ').toStdString(); }

}  // namespace

mainWindow::mainWindow(config::Config cfg, std::shared_ptr<journal::Store> store,
                       std::optional<device::Identity> identity, Background& worker, AccountFlows accounts)
    : cfg_(std::move(cfg)), store_(std::move(store)), identity_(std::move(identity)), worker_(worker) {
  setWindowTitle(uiText("mainWindow", "Velmo — удалённый рабочий стол"));
  // The default action opens a viewer with this window's copy of the configuration.
  onConnect = [this](const std::string& id, const std::string& password, viewerTarget target) {
    openViewer(this, cfg_, id, password, target);
  };
  setWindowIcon(logoIcon());

  auto* column = new QVBoxLayout(this);
  // At least 520 wide; otherwise exactly as big as the content, growing and shrinking with
  // the settings panel, and not resizable by the user.
  column->addStrut(520);
  column->setSizeConstraint(QLayout::SetFixedSize);

  column->addWidget(centred(uiText("mainWindow", "Ваш ID для входящих подключений")));
  auto* idRow = new QHBoxLayout;
  idLabel_ = centred(uiText("mainWindow", "получение ID…"));
  QFont idFont = monospaceFont();
  idFont.setBold(true);
  // The ID is shown at 1.6 times the point size of the monospace font.
  idFont.setPointSizeF(idFont.pointSizeF() * 1.6);
  idLabel_->setFont(idFont);
  idLabel_->setTextInteractionFlags(Qt::TextSelectableByMouse);
  idLabel_->setAccessibleName(uiText("mainWindow", "Ваш ID"));
  copyBtn_ = namedButton(uiText("mainWindow", "Копировать"));
  // Copying stays disabled until onID delivers an ID that is not empty.
  copyBtn_->setEnabled(false);
  connect(copyBtn_, &QPushButton::clicked, this, [this] { copyID(); });
  idRow->addStretch();
  idRow->addWidget(idLabel_);
  idRow->addWidget(copyBtn_);
  idRow->addStretch();
  column->addLayout(idRow);
  column->addWidget(separator());

  column->addWidget(centred(uiText("mainWindow", "Подключиться к удалённой машине")));
  target_ = new QComboBox;
  // The item order matters: targetChanged and connectAction compare the current index with
  // targetBrowser.
  target_->addItems({uiText("mainWindow", "Компьютер"), uiText("mainWindow", "Браузер")});
  target_->setAccessibleName(uiText("mainWindow", "Куда подключаться"));
  column->addWidget(target_);
  idEntry_ = entry(computerPlaceholder());
  column->addWidget(idEntry_);
  password_ = entry(uiText("mainWindow", "пароль доступа (если задан на той стороне)"), true);
  column->addWidget(password_);
  auto* connectBtn = new brandButton(uiText("mainWindow", "Подключиться"), [this] { connectAction(); });
  column->addWidget(connectBtn);
  // Enter in either entry connects, as the button does.
  connect(idEntry_, &QLineEdit::returnPressed, this, [this] { connectAction(); });
  connect(password_, &QLineEdit::returnPressed, this, [this] { connectAction(); });
  connect(target_, &QComboBox::currentIndexChanged, this, [this](int index) { targetChanged(index); });
  // Called once here, so the placeholder and the password entry match the initial selection before
  // any change signal fires.
  targetChanged(target_->currentIndex());
  column->addWidget(separator());

  account_ = new accountArea(std::move(accounts), worker_);
  account_->onAddressBook = [this](std::shared_ptr<login::Session> session) {
    showAddressBook(this, cfg_, std::move(session), identity_);
  };
  column->addWidget(account_);
  column->addWidget(separator());

  status_ = new QLabel(uiText("mainWindow", "запуск…"));
  status_->setWordWrap(true);
  status_->setAccessibleName(uiText("mainWindow", "Состояние"));
  column->addWidget(status_);
  QPushButton* journalBtn = namedButton(uiText("mainWindow", "Журнал сессий"));
  connect(journalBtn, &QPushButton::clicked, this, [this] {
    // Without a journal store, the button does nothing.
    if (store_) showSessionJournal(store_);
  });
  column->addWidget(journalBtn);
  settingsBtn_ = namedButton(settingsClosed());
  settingsBtn_->setAccessibleName(uiText("mainWindow", "Настройки"));
  connect(settingsBtn_, &QPushButton::clicked, this, [this] { toggleSettings(); });
  column->addWidget(settingsBtn_);
  settings_ = buildSettings();
  settings_->hide();
  column->addWidget(settings_);
}

QWidget* mainWindow::buildSettings() {
  auto* panel = new QWidget;
  auto* layout = new QVBoxLayout(panel);
  layout->setContentsMargins(0, 0, 0, 0);

  autostart_ = checkBox(uiText("mainWindow", "Запускать при входе в систему"));
  // Attached before the initial state: an entry found at start is written once more, for the
  // executable that runs now.
  connect(autostart_, &QCheckBox::toggled, this, [this](bool on) {
    // A failed change is reported, but the box keeps the state the user gave it.
    if (std::error_code ec = autostart::Set(on))
      dialogs().error(this, QString::fromStdString(ec.message()));
  });
  autostart_->setChecked(autostart::Enabled());
  layout->addWidget(autostart_);
  layout->addWidget(separator());

  layout->addWidget(new QLabel(uiText("mainWindow", "Сервер (фиксированный, изменить нельзя):")));
  auto* server = new QLineEdit(QString::fromStdString(cfg_.SignalURL));
  server->setEnabled(false);
  server->setAccessibleName(uiText("mainWindow", "Сервер"));
  layout->addWidget(server);
  layout->addWidget(new QLabel(uiText("mainWindow", "Имя этой машины:")));
  name_ = new QLineEdit(QString::fromStdString(cfg_.Name));
  name_->setAccessibleName(uiText("mainWindow", "Имя этой машины"));
  layout->addWidget(name_);
  layout->addWidget(separator());

  unattended_ = checkBox(uiText("mainWindow", "Доступ без подтверждения (по паролю)"));
  // Checked only while the configuration holds an active unattended policy.
  unattended_->setChecked(cfg_.ActiveUnattended().has_value());
  autoControl_ = checkBox(uiText("mainWindow", "Разрешать управление автоматически"));
  autoClipboard_ = checkBox(uiText("mainWindow", "Разрешать буфер обмена автоматически"));
  // A stored policy shows its permissions even while it is switched off.
  if (cfg_.Unattended) {
    autoControl_->setChecked(cfg_.Unattended->Policy.Control);
    autoClipboard_->setChecked(cfg_.Unattended->Policy.Clipboard);
  }
  layout->addWidget(unattended_);
  layout->addWidget(autoControl_);
  layout->addWidget(autoClipboard_);
  layout->addWidget(new QLabel(uiText("mainWindow", "Пароль доступа:")));
  newPassword_ = entry(uiText("mainWindow", "новый пароль (пусто = оставить прежний)"), true);
  layout->addWidget(newPassword_);
  saveBtn_ = namedButton(uiText("mainWindow", "Сохранить"));
  connect(saveBtn_, &QPushButton::clicked, this, [this] { save(); });
  layout->addWidget(saveBtn_);
  return panel;
}

void mainWindow::onID(const std::string& id) {
  // id_ keeps the raw ID for copyID, while the label shows the grouped form: "123456789" is shown
  // as "123 456 789" but copied without spaces.
  id_ = id;
  idLabel_->setText(displayID(id));
  copyBtn_->setEnabled(!id.empty());
}

void mainWindow::onStatus(const std::string& text) { status_->setText(shownText(text)); }

void mainWindow::copyID() {
  QApplication::clipboard()->setText(QString::fromStdString(id_));
  copyBtn_->setText(uiText("mainWindow", "Скопировано"));
  // The timer uses the button as its context, so it does not run once the button is destroyed;
  // each click starts its own timer.
  QTimer::singleShot(1500, copyBtn_, [b = copyBtn_] { b->setText(uiText("mainWindow", "Копировать")); });
}

void mainWindow::targetChanged(int index) {
  const bool browser = index == targetBrowser;
  // Switching to a browser empties the password, so no value typed earlier is sent.
  if (browser) password_->clear();
  password_->setEnabled(!browser);
  idEntry_->setPlaceholderText(browser ? browserPlaceholder() : computerPlaceholder());
  idEntry_->setAccessibleName(idEntry_->placeholderText());
}

void mainWindow::connectAction() {
  // For example, " 123 456 789 " becomes "123456789"; an entry of spaces only is empty here and
  // gets the prompt below.
  const std::string id = cleanID(idEntry_->text());
  if (id.empty()) {
    dialogs().information(this, QStringLiteral("Velmo"), uiText("mainWindow", "Введите ID для подключения."));
    return;
  }
  // Only the browser index picks targetBrowser; any other index means a computer.
  const viewerTarget target = target_->currentIndex() == targetBrowser ? targetBrowser : targetComputer;
  // A browser page has no password; the entry is empty and disabled for it anyway.
  onConnect(id, target == targetBrowser ? std::string() : password_->text().toStdString(), target);
}

void mainWindow::toggleSettings() {
  // isHidden reflects the explicit hide from the constructor, so the first click opens the panel.
  const bool open = settings_->isHidden();
  settings_->setVisible(open);
  settingsBtn_->setText(open ? settingsOpen() : settingsClosed());
  // The fixed-size layout follows its content at once; activating it now keeps the window's
  // size right before the next paint.
  layout()->activate();
}

void mainWindow::save() {
  // The widgets are read here, on the UI thread; the worker task sees only this copy.
  SettingsForm form{.name = name_->text().toStdString(),
                    .unattended = unattended_->isChecked(),
                    .control = autoControl_->isChecked(),
                    .clipboard = autoClipboard_->isChecked(),
                    .password = newPassword_->text().toStdString()};
  // The button stays disabled until the outcome is posted back, so only one save runs at a time.
  saveBtn_->setEnabled(false);
  // A new password costs an Argon2id derivation and the file is written to disk: neither
  // belongs on the UI thread.
  QPointer<mainWindow> self(this);
  // The worker gets a copy of cfg_, so cfg_ itself is not changed by saving.
  worker_.run([self, cfg = cfg_, form = std::move(form)] {
    auto outcome = settingsToSave(cfg, form);
    util::Status saved;
    // The file is written only when settingsToSave produced a configuration; otherwise saved keeps
    // its default value.
    if (auto* copy = std::get_if<config::Config>(&outcome)) saved = config::Save(*copy);
    // The task is posted with qApp as the context because the window may be gone by then; the
    // QPointer check covers that case.
    postToUi(qApp, [self, outcome = std::move(outcome), saved = std::move(saved)] {
      if (!self) return;
      self->saveBtn_->setEnabled(true);
      // The cases are checked in this order: nothing to save, a preparation error, a write
      // failure, then success.
      if (auto* nothing = std::get_if<NothingToSave>(&outcome))
        dialogs().information(self, QStringLiteral("Velmo"), uiText("settings", nothing->message.c_str()));
      else if (auto* failed = std::get_if<util::Error>(&outcome))
        dialogs().error(self, shownText(failed->message));
      else if (!saved)
        dialogs().error(self, shownText(saved.error().message));
      else
        dialogs().information(self, QStringLiteral("Velmo"),
                              uiText("mainWindow", "Сохранено. Имя и unattended применятся после перезапуска."));
    });
  });
}

void mainWindow::closeEvent(QCloseEvent* event) {
  // exchange empties onClose first, so the handler runs at most once, even when several close
  // events arrive.
  if (auto close = std::exchange(onClose, nullptr)) close();
  QWidget::closeEvent(event);
}

}  // namespace velmo::ui
