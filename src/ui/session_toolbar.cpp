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

namespace velmo::ui {
namespace {

// A window that only closes when its owner says so.
class PinnedWindow : public QWidget {
 public:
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
  win->setAttribute(Qt::WA_DeleteOnClose);
  win->setWindowTitle(QStringLiteral("Velmo — активная сессия"));
  win->setWindowIcon(logoIcon());

  auto* layout = new QVBoxLayout(win);
  auto* peer = new QLabel(QStringLiteral("Подключён: «") + QString::fromStdString(session_->PeerName()) +
                          QStringLiteral("»"));
  peer->setTextFormat(Qt::PlainText);
  peer->setAlignment(Qt::AlignCenter);
  QFont bold = peer->font();
  bold.setBold(true);
  peer->setFont(bold);
  layout->addWidget(peer);

  link_ = new QLabel(QStringLiteral("соединение…"));
  link_->setAlignment(Qt::AlignCenter);
  link_->setAccessibleName(QStringLiteral("Соединение"));
  layout->addWidget(link_);

  struct Box {
    const char16_t* text;
    void (SessionControls::*set)(bool);
    bool proto::Permissions::*granted;
  };
  const Box boxes[] = {
      {u"Разрешено управление", &SessionControls::SetControl, &proto::Permissions::Control},
      {u"Буфер обмена", &SessionControls::SetClipboard, &proto::Permissions::Clipboard},
      {u"Передача файлов", &SessionControls::SetFiles, &proto::Permissions::Files},
  };
  const proto::Permissions granted = session_->Perms();
  for (const Box& b : boxes) {
    auto* box = new QCheckBox(QString::fromUtf16(b.text));
    box->setAccessibleName(box->text());
    layout->addWidget(box);
    // The handler comes first, so a permission granted already is applied once more as the
    // toolbar opens.
    QObject::connect(box, &QCheckBox::toggled, win,
                     [s = session_, set = b.set](bool on) { ((*s).*set)(on); });
    box->setChecked(granted.*b.granted);
  }

  auto* files = new QGridLayout;
  QPushButton* sendOne = namedButton(QStringLiteral("Отправить файл…"));
  QPushButton* sendCopied = namedButton(QStringLiteral("Файлы из буфера…"));
  files->addWidget(sendOne, 0, 0);
  files->addWidget(sendCopied, 0, 1);
  layout->addLayout(files);
  auto send = [s = session_](std::filesystem::path path, filexfer::SendProgress progress, filexfer::SendDone done,
                             std::stop_token cancel) {
    s->SendFile(std::move(path), std::move(progress), std::move(done), std::move(cancel));
  };
  QObject::connect(sendOne, &QPushButton::clicked, win, [win, send] { sendFileDialog(win, send); });
  QObject::connect(sendCopied, &QPushButton::clicked, win, [win, send] { sendClipboardFiles(win, send); });

  QPushButton* end = namedButton(QStringLiteral("Завершить сессию"));
  setEmphasis(end, Emphasis::Warning);
  layout->addWidget(end);
  QObject::connect(end, &QPushButton::clicked, win, [s = session_] { s->Close(); });

  win->resize(320, 260);
  win->show();
}

sessionToolbar::~sessionToolbar() { close(); }

void sessionToolbar::setLink(bool relayed, bool reconnecting) {
  if (!link_) return;
  if (reconnecting)
    link_->setText(QStringLiteral("переподключение…"));
  else if (relayed)
    link_->setText(QStringLiteral("соединение: Relay (через TURN)"));
  else
    link_->setText(QStringLiteral("соединение: P2P (напрямую)"));
}

QString sessionToolbar::linkText() const { return link_ ? link_->text() : QString(); }

void sessionToolbar::close() {
  if (closed_) return;
  closed_ = true;
  if (!win_) return;
  static_cast<PinnedWindow*>(win_.data())->mayClose = true;
  win_->close();
}

std::unique_ptr<sessionToolbar> showToolbar(std::shared_ptr<SessionControls> session) {
  return std::make_unique<sessionToolbar>(std::move(session));
}

}  // namespace velmo::ui
