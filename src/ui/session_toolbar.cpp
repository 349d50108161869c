/*
 * Builds and shows the session toolbar window: the peer name, the link state, one check box per
 * permission, the file-sending buttons and the end button. Every control acts through the shared
 * SessionControls, and each lambda holds its own copy of the pointer. The window is a PinnedWindow
 * that deletes itself on close. The toolbar keeps guarded pointers to the window and to the link
 * label, so setLink and linkText do nothing once Qt has deleted them.
 */
#include "ui/session_toolbar.hpp"

#include <QCheckBox>
#include <QCloseEvent>
#include <QGridLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "ui/send_files.hpp"
#include "ui/named_button.hpp"
#include "ui/theme.hpp"
#include "ui/ui_text.hpp"

namespace velmo::ui {
namespace {

// A window that only closes when its owner says so.
class PinnedWindow : public QWidget {
 public:
  // Set only by sessionToolbar::close. Until then every close request, including the one from the
  // title bar's button, is ignored.
  bool mayClose = false;

 protected:
  void closeEvent(QCloseEvent* event) override {
    if (mayClose)
      QWidget::closeEvent(event);
    else
      event->ignore();
  }
};

}  // namespace

sessionToolbar::sessionToolbar(std::shared_ptr<SessionControls> session) : session_(std::move(session)) {
  auto* win = new PinnedWindow;
  win_ = win;
  // With WA_DeleteOnClose the widget deletes itself once a close is accepted, and the QPointer
  // members then become null.
  win->setAttribute(Qt::WA_DeleteOnClose);
  win->setWindowTitle(uiText("sessionToolbar", "Velmo — активная сессия"));
  win->setWindowIcon(logoIcon());

  auto* layout = new QVBoxLayout(win);
  auto* peer = new QLabel(uiText("sessionToolbar", "Подключён: «%1»").arg(QString::fromStdString(session_->PeerName())));
  // Plain text, so a peer name that contains markup is shown exactly as typed.
  peer->setTextFormat(Qt::PlainText);
  peer->setAlignment(Qt::AlignCenter);
  QFont bold = peer->font();
  bold.setBold(true);
  peer->setFont(bold);
  layout->addWidget(peer);

  link_ = new QLabel(uiText("sessionToolbar", "соединение…"));
  link_->setAlignment(Qt::AlignCenter);
  link_->setAccessibleName(uiText("sessionToolbar", "Соединение"));
  layout->addWidget(link_);

  // Pairs a label with the setter it calls and the Permissions field that gives its starting
  // state. The text stays untranslated here and is translated when the box is made.
  struct Box {
    const char* text;
    void (SessionControls::*set)(bool);
    bool proto::Permissions::*granted;
  };
  const Box boxes[] = {
      {QT_TRANSLATE_NOOP("sessionToolbar", "Разрешено управление"), &SessionControls::SetControl,
       &proto::Permissions::Control},
      {QT_TRANSLATE_NOOP("sessionToolbar", "Буфер обмена"), &SessionControls::SetClipboard,
       &proto::Permissions::Clipboard},
      {QT_TRANSLATE_NOOP("sessionToolbar", "Передача файлов"), &SessionControls::SetFiles, &proto::Permissions::Files},
  };
  const proto::Permissions granted = session_->Perms();
  for (const Box& b : boxes) {
    auto* box = new QCheckBox(uiText("sessionToolbar", b.text));
    box->setAccessibleName(box->text());
    layout->addWidget(box);
    // The handler comes first, so a permission granted already is applied once more as the
    // toolbar opens.
    QObject::connect(box, &QCheckBox::toggled, win,
                     [s = session_, set = b.set](bool on) { ((*s).*set)(on); });
    box->setChecked(granted.*b.granted);
  }

  auto* files = new QGridLayout;
  QPushButton* sendOne = namedButton(uiText("sessionToolbar", "Отправить файл…"));
  QPushButton* sendCopied = namedButton(uiText("sessionToolbar", "Файлы из буфера…"));
  files->addWidget(sendOne, 0, 0);
  files->addWidget(sendCopied, 0, 1);
  layout->addLayout(files);
  auto send = [s = session_](std::filesystem::path path, filexfer::SendProgress progress, filexfer::SendDone done,
                             std::stop_token cancel) {
    s->SendFile(std::move(path), std::move(progress), std::move(done), std::move(cancel));
  };
  QObject::connect(sendOne, &QPushButton::clicked, win, [win, send] { sendFileDialog(win, send); });
  QObject::connect(sendCopied, &QPushButton::clicked, win, [win, send] { sendClipboardFiles(win, send); });

  QPushButton* end = namedButton(uiText("sessionToolbar", "Завершить сессию"));
  setEmphasis(end, Emphasis::Warning);
  layout->addWidget(end);
  // This only asks the session to close, which a host session does on its worker. The window stays
  // open until its owner calls close().
  QObject::connect(end, &QPushButton::clicked, win, [s = session_] { s->Close(); });

  win->resize(320, 260);
  win->show();
}

// Dropping the toolbar closes its window too, unless close() ran already.
sessionToolbar::~sessionToolbar() { close(); }

void sessionToolbar::setLink(bool relayed, bool reconnecting) {
  if (!link_) return;
  if (reconnecting)
    link_->setText(uiText("sessionToolbar", "переподключение…"));
  else if (relayed)
    link_->setText(uiText("sessionToolbar", "соединение: Relay (через TURN)"));
  else
    link_->setText(uiText("sessionToolbar", "соединение: P2P (напрямую)"));
}

QString sessionToolbar::linkText() const { return link_ ? link_->text() : QString(); }

void sessionToolbar::close() {
  if (closed_) return;
  closed_ = true;
  if (!win_) return;
  // win_ was created as a PinnedWindow, so the cast holds. The flag must be set before close(), or
  // the window ignores the request.
  static_cast<PinnedWindow*>(win_.data())->mayClose = true;
  win_->close();
}

std::unique_ptr<sessionToolbar> showToolbar(std::shared_ptr<SessionControls> session) {
  return std::make_unique<sessionToolbar>(std::move(session));
}

}  // namespace velmo::ui
