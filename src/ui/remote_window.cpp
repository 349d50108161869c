/*
 * Builds the window for one outgoing session: a top bar of labels, selectors and buttons over a
 * scroll area that holds the remote screen. startConnect runs the blocking connect on the jthread
 * and posts its result back through sink_; attach then hands the connection to the screen and
 * sends the chosen quality, while discard throws the window away. The flags closing_, attached_
 * and endedEarly_ decide how a cancel, a close reported before attach, and the connect result
 * settle whichever comes first. Apart from received-file notices, each connection event reaches
 * the widgets only as work posted through sink_.
 */
#include "ui/remote_window.hpp"

#include <QCloseEvent>
#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

#include <cmath>
#include <utility>

#include "ui/dialogs.hpp"
#include "ui/notify.hpp"
#include "ui/post_guard.hpp"
#include "ui/remote_control.hpp"
#include "ui/remote_screen.hpp"
#include "ui/send_files.hpp"
#include "ui/named_button.hpp"
#include "ui/theme.hpp"
#include "ui/ui_text.hpp"
#include "viewer/conn.hpp"

namespace velmo::ui {
namespace {

// The top bar's height; the window is sized to the remote screen plus this.
constexpr int kTopBar = 44;
// Screens wider than this are shown scaled down when the window is first sized.
constexpr int kFitWidth = 1280;

QPushButton* barButton(const QString& text) {
  QPushButton* b = namedButton(text);
  // The keyboard stays with the remote screen: clicking a button must not take it away.
  b->setFocusPolicy(Qt::NoFocus);
  return b;
}

QLabel* barLabel(const QString& text, const QString& accessible) {
  auto* l = new QLabel(text);
  l->setAccessibleName(accessible);
  return l;
}

}  // namespace

// The position shown is 1-based, so Index 0 of a 1920×1080 primary display gives the header's
// example; a display that is not primary gets the same text without the marker.
QString displayOption(const proto::DisplayInfo& d) {
  const QString text = d.Primary ? uiText("remoteWindow", "Монитор %1 (%2×%3) — осн.")
                                : uiText("remoteWindow", "Монитор %1 (%2×%3)");
  return text.arg(d.Index + 1).arg(d.W).arg(d.H);
}

remoteWindow::remoteWindow(const QString& displayID, viewerTarget target) : target_(target), displayID_(displayID) {
  setAttribute(Qt::WA_DeleteOnClose);
  setWindowTitle((target == targetBrowser ? QStringLiteral("Velmo Browser — ") : QStringLiteral("Velmo — ")) +
                 displayID);
  setWindowIcon(logoIcon());
  // sink_ must exist before events() or startConnect copy it into their callbacks.
  sink_ = postGuard::over(this);

  screen_ = new remoteScreen;
  scroll_ = new QScrollArea;
  scroll_->setFrameShape(QFrame::NoFrame);
  scroll_->setWidget(screen_);
  scroll_->setFocusPolicy(Qt::NoFocus);
  // Starts in fit mode: the scroll area sizes the screen to its viewport and shows no scroll bars.
  setActualSize(false);

  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  layout->addWidget(buildTopBar());
  layout->addWidget(scroll_, 1);
  // Focus given to the window passes on to the screen, which is where keys are forwarded to the
  // host.
  setFocusProxy(screen_);
  resize(1024, 620);
}

// request_stop lets connect give up early, so this join waits only until connect notices; it also
// runs before conn_ is closed.
remoteWindow::~remoteWindow() {
  connecting_.request_stop();
  if (connecting_.joinable()) connecting_.join();
  if (conn_) conn_->Close();
}

QWidget* remoteWindow::buildTopBar() {
  topBar_ = new QWidget;
  topBar_->setFixedHeight(kTopBar);
  // A narrow remote screen may make the window narrower than the bar would like: the bar
  // then gives up its middle first instead of widening the window.
  topBar_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
  auto* bar = new QHBoxLayout(topBar_);
  // The layout sets no minimum size on the bar, so with the Ignored policy above the bar can
  // shrink below what its contents ask for.
  bar->setSizeConstraint(QLayout::SetNoConstraint);
  bar->setContentsMargins(8, 4, 8, 4);

  permsLabel_ = barLabel(uiText("remoteWindow", "подключение…"), uiText("remoteWindow", "Режим"));
  dispSelect_ = new QComboBox;
  dispSelect_->setAccessibleName(uiText("remoteWindow", "Монитор"));
  dispSelect_->setFocusPolicy(Qt::NoFocus);
  // Stays hidden until setDisplays reports at least two displays.
  dispSelect_->hide();
  qualSelect_ = new QComboBox;
  qualSelect_->setAccessibleName(uiText("remoteWindow", "Качество изображения"));
  qualSelect_->setFocusPolicy(Qt::NoFocus);
  // Items follow qualityPresets, so the first preset is the one selected at start. The signal is
  // connected only after filling, so filling sends nothing, and applyQuality does nothing while
  // conn_ is null anyway.
  for (const qualityPreset& p : qualityPresets) qualSelect_->addItem(uiText("remoteWindow", p.text));
  actualBtn_ = barButton(QStringLiteral("1:1"));
  actualBtn_->setCheckable(true);
  actualBtn_->setToolTip(uiText("remoteWindow", "Пиксель в пиксель, с прокруткой; отжать — вписать в окно"));
  actualBtn_->setAccessibleName(uiText("remoteWindow", "Масштаб 1:1"));

  linkLabel_ = barLabel(QString(), uiText("remoteWindow", "Связь"));
  linkLabel_->setAlignment(Qt::AlignCenter);
  // With stretch 1 and the Ignored policy, this label is the middle that loses width first.
  linkLabel_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);

  specialBtn_ = barButton(uiText("remoteWindow", "Спецклавиши ▾"));
  clipFilesBtn_ = barButton(uiText("remoteWindow", "Файлы из буфера…"));
  sendBtn_ = barButton(uiText("remoteWindow", "Отправить файл…"));
  disconnectBtn_ = barButton(uiText("remoteWindow", "Отключиться"));
  setEmphasis(disconnectBtn_, Emphasis::Warning);
  // These stay disabled until setPerms grants them; for the browser target they are hidden, and
  // setPerms never enables them.
  for (QPushButton* b : {specialBtn_, clipFilesBtn_, sendBtn_}) {
    b->setEnabled(false);
    if (target_ == targetBrowser) b->hide();
  }

  bar->addWidget(permsLabel_);
  bar->addWidget(dispSelect_);
  bar->addWidget(qualSelect_);
  bar->addWidget(actualBtn_);
  bar->addWidget(linkLabel_, 1);
  bar->addWidget(specialBtn_);
  bar->addWidget(clipFilesBtn_);
  bar->addWidget(sendBtn_);
  bar->addWidget(disconnectBtn_);

  connect(qualSelect_, &QComboBox::currentTextChanged, this, [this] { applyQuality(); });
  // clear, addItem and setCurrentIndex in setDisplays also fire this signal; settingDisp_ filters
  // those out.
  connect(dispSelect_, &QComboBox::currentIndexChanged, this, [this](int i) { onDisplayChosen(i); });
  connect(actualBtn_, &QPushButton::toggled, this, [this](bool on) { setActualSize(on); });
  connect(specialBtn_, &QPushButton::clicked, this, [this] { showSpecialKeys(); });
  connect(sendBtn_, &QPushButton::clicked, this, [this] { sendFiles(false); });
  connect(clipFilesBtn_, &QPushButton::clicked, this, [this] { sendFiles(true); });
  connect(disconnectBtn_, &QPushButton::clicked, this, [this] {
    if (conn_) conn_->Close();
  });
  return topBar_;
}

viewer::Events remoteWindow::events() {
  viewer::Events ev;
  std::shared_ptr<postGuard> sink = sink_;
  // Each callback holds its own copy of sink, so it can be called from the connection's threads;
  // `this` is used only inside the posted work.
  ev.OnScreen = [this, sink](int w, int h) { sink->post([this, w, h] { onScreenSize(w, h); }); };
  // latest always holds the newest screen; only the first frame after a paint posts work. For
  // example, three frames that end before the UI runs cause a single post, which shows the third.
  // The posted work clears pending before loading latest: a frame stored between those two steps
  // either gets loaded now or posts again, so it is never left waiting.
  ev.OnFrame = [this, sink, pending = framePending_,
                latest = std::make_shared<std::atomic<std::shared_ptr<viewer::Screen>>>()](
                   const std::shared_ptr<viewer::Screen>& screen) {
    latest->store(screen);
    if (pending->exchange(true)) return;
    sink->post([this, pending, latest] {
      pending->store(false);
      screen_->updateFrame(latest->load());
    });
  };
  ev.OnPerms = [this, sink](proto::Permissions p) { sink->post([this, p] { setPerms(p); }); };
  ev.OnCursor = [this, sink](int x, int y) { sink->post([this, x, y] { screen_->setRemoteCursor(x, y); }); };
  ev.OnClosed = [this, sink](const std::string& reason) { sink->post([this, reason] { onClosed(reason); }); };
  ev.OnReconnecting = [this, sink](bool on) { sink->post([this, on] { setReconnecting(on); }); };
  ev.OnStats = [this, sink](bool relayed, std::int64_t rtt) { sink->post([this, relayed, rtt] { setStats(relayed, rtt); }); };
  // This callback is not posted through sink and does not touch the window.
  ev.OnFileReceived = [](const std::string& name, const std::string& path, std::optional<util::Error> error) {
    notifyFileReceived(name, path, error.has_value());
  };
  ev.OnDisplays = [this, sink](const std::vector<proto::DisplayInfo>& list, std::int64_t current) {
    sink->post([this, list, current] { setDisplays(list, current); });
  };
  return ev;
}

// ev is built here, on the calling thread, before the task starts. Whichever branch runs
// afterwards, `wait` is hidden and then deleted.
void remoteWindow::startConnect(ConnectFn connect, QPointer<QWidget> wait, QPointer<QWidget> parent) {
  connecting_ = std::jthread([this, connect = std::move(connect), ev = events(), sink = sink_, wait,
                              parent](std::stop_token stop) {
    // Held by shared pointer, so the posted work shares the result instead of copying it.
    auto result = std::make_shared<util::Result<std::shared_ptr<RemoteControl>>>(connect(stop, ev));
    sink->post([this, result, wait, parent] {
      if (wait) wait->hide();
      if (wait) wait->deleteLater();
      if (closing_) {  // given up by cancelConnect; the attempt may have succeeded meanwhile
        if (*result) (**result)->Close();
        return discard();
      }
      if (*result) return attach(std::move(**result));
      // A failed attempt discards the window first, then shows the error over `parent`, not over
      // this window.
      discard();
      dialogs().error(parent, shownText(result->error().message));
    });
  });
}

// Once the window is attached or already closing, this does nothing. Otherwise it only marks the
// window and signals the token; the result still arrives later, and the closing_ branch in
// startConnect closes and discards it.
void remoteWindow::cancelConnect() {
  if (attached_ || closing_) return;
  closing_ = true;
  connecting_.request_stop();
}

void remoteWindow::setReconnect(std::function<void()> again, QPointer<QWidget> parent) {
  reconnect_ = std::move(again);
  reconnectOver_ = parent;
}

// conn_ and attached_ are set before the saved close is replayed, so onClosed takes its attached
// path. The screen gets the connection before show, so input from the first paint goes to the
// host.
void remoteWindow::attach(std::shared_ptr<RemoteControl> conn) {
  if (closing_) {
    conn->Close();
    return;
  }
  conn_ = std::move(conn);
  attached_ = true;
  screen_->setConnection(conn_);
  applyQuality();
  show();
  activateWindow();
  screen_->setFocus(Qt::ActiveWindowFocusReason);
  // The connection ended between its readiness and this moment.
  if (endedEarly_) onClosed(*std::exchange(endedEarly_, std::nullopt));
}

// Matches the combo's current text against each preset's translated text and sends the first
// match's q and sc; for example, the high preset sends 80 and 100. If nothing matches, nothing is
// sent.
void remoteWindow::applyQuality() {
  if (!conn_) return;
  const QString chosen = qualSelect_->currentText();
  for (const qualityPreset& p : qualityPresets)
    if (chosen == uiText("remoteWindow", p.text)) return conn_->SetQuality(p.q, p.sc);
}

// In 1:1 mode the scroll area does not size the screen, so the screen is resized to its hint here.
// The window itself is sized once per display and never for a width of zero or less. For example,
// 2560×1440 gives scale 0.5, so the window becomes 1280×764; 1024×768 keeps scale 1, so it becomes
// 1024×812.
void remoteWindow::onScreenSize(int w, int h) {
  screen_->setRemoteSize(w, h);
  if (screen_->actualSize()) screen_->resize(screen_->sizeHint());
  if (sized_ || w <= 0) return;
  sized_ = true;
  const float scale = w > kFitWidth ? float(kFitWidth) / float(w) : 1.0f;
  resize(int(float(w) * scale), int(float(h) * scale) + kTopBar);
}

// For the browser target only the label changes. Otherwise the Files permission enables both file
// buttons and Control enables the special keys.
void remoteWindow::setPerms(proto::Permissions p) {
  if (target_ == targetBrowser) {
    permsLabel_->setText(p.Control ? uiText("remoteWindow", "Браузер: управление") : uiText("remoteWindow", "Браузер: просмотр"));
    return;
  }
  permsLabel_->setText(p.Control ? uiText("remoteWindow", "Режим: управление") : uiText("remoteWindow", "Режим: только просмотр"));
  sendBtn_->setEnabled(p.Files);
  clipFilesBtn_->setEnabled(p.Files);
  specialBtn_->setEnabled(p.Control);
}

// Ignored while reconnecting, so the reconnecting text stays until setReconnecting(false); after
// that the next report replaces it. For example, relayed with rtt 35 shows Relay with 35.
void remoteWindow::setStats(bool relayed, std::int64_t rttMs) {
  if (reconnecting_) return;
  linkLabel_->setText(uiText("remoteWindow", "%1 · %2 мс").arg(relayed ? QStringLiteral("Relay") : QStringLiteral("P2P")).arg(rttMs));
}

// Turning this off leaves the text as it is; the next setStats call rewrites it.
void remoteWindow::setReconnecting(bool on) {
  reconnecting_ = on;
  if (on) linkLabel_->setText(uiText("remoteWindow", "переподключение…"));
}

void remoteWindow::setDisplays(const std::vector<proto::DisplayInfo>& list, std::int64_t current) {
  if (target_ == targetBrowser || list.size() < 2) {
    dispSelect_->hide();
    return;
  }
  // While settingDisp_ is set, the signals fired by refilling are ignored. A `current` outside the
  // list leaves the combo on whatever item it has after clear and addItem.
  displays_ = list;
  settingDisp_ = true;
  dispSelect_->clear();
  for (const proto::DisplayInfo& d : list) dispSelect_->addItem(displayOption(d));
  if (current >= 0 && current < std::int64_t(list.size())) dispSelect_->setCurrentIndex(int(current));
  settingDisp_ = false;
  dispSelect_->show();
}

void remoteWindow::onDisplayChosen(int position) {
  if (settingDisp_ || !conn_ || position < 0 || position >= int(displays_.size())) return;
  sized_ = false;  // sized again for the new display at its first "screen" message
  // position indexes displays_, but the host receives that display's own Index.
  conn_->SetDisplay(displays_[std::size_t(position)].Index);
}

// In 1:1 mode the scroll area stops resizing the widget and shows scroll bars as needed, and the
// screen takes its hint size. Focus then returns to the screen so keys keep going to the host.
void remoteWindow::setActualSize(bool on) {
  screen_->setActualSize(on);
  scroll_->setWidgetResizable(!on);
  const Qt::ScrollBarPolicy bars = on ? Qt::ScrollBarAsNeeded : Qt::ScrollBarAlwaysOff;
  scroll_->setHorizontalScrollBarPolicy(bars);
  scroll_->setVerticalScrollBarPolicy(bars);
  if (on) screen_->resize(screen_->sizeHint());
  screen_->setFocus();
}

// Returns null without a connection. The menu deletes itself when closed. Each action keeps its
// own copy of its key list, and an empty list means SendCAD.
QMenu* remoteWindow::showSpecialKeys() {
  if (!conn_) return nullptr;
  auto* menu = new QMenu(this);
  menu->setAttribute(Qt::WA_DeleteOnClose);
  menu->setAccessibleName(uiText("remoteWindow", "Спецклавиши"));
  struct Entry {
    const char* text;
    std::vector<std::string> keys;  // empty: Ctrl+Alt+Del
  };
  const Entry entries[] = {
      {"Ctrl + Alt + Del", {}},
      {"Alt + Tab", {"LeftAlt", "Tab"}},
      {QT_TRANSLATE_NOOP("remoteWindow", "Win (Пуск)"), {"LeftSuper"}},
      {QT_TRANSLATE_NOOP("remoteWindow", "Win + D (свернуть всё)"), {"LeftSuper", "D"}},
      {QT_TRANSLATE_NOOP("remoteWindow", "Win + E (Проводник)"), {"LeftSuper", "E"}},
      {"PrintScreen", {"Print"}},
      {"Esc", {"Escape"}},
  };
  for (const Entry& e : entries) {
    menu->addAction(uiText("remoteWindow", e.text), this, [this, keys = e.keys] {
      if (!conn_) return;
      if (keys.empty()) return conn_->SendCAD();
      conn_->SendCombo(keys);
    });
  }
  // The menu opens just below the button's lower-left corner.
  menu->popup(specialBtn_->mapToGlobal(QPoint(0, specialBtn_->height())));
  return menu;
}

void remoteWindow::sendFiles(bool fromClipboard) {
  if (!conn_) return;
  // The lambda holds its own shared pointer to the connection, so a running transfer keeps that
  // object alive even after the window is gone.
  sendFunc send = [conn = conn_](std::filesystem::path path, filexfer::SendProgress progress,
                                 filexfer::SendDone done, std::stop_token cancel) {
    conn->SendFile(std::move(path), std::move(progress), std::move(done), std::move(cancel));
  };
  if (fromClipboard)
    sendClipboardFiles(this, std::move(send));
  else
    sendFileDialog(this, std::move(send));
}

// Before attach, the reason is only kept: attach replays it on success, and a failed attempt is
// discarded by startConnect instead. closing_ makes this run once. close() goes through
// closeEvent, which closes the connection.
void remoteWindow::onClosed(const std::string& reason) {
  if (closing_) return;
  // Before attach the outcome of the connection attempt decides: a failed one reports its
  // error and discards the window, which must still be there to do so.
  if (!attached_) {
    endedEarly_ = reason;
    return;
  }
  closing_ = true;
  const QString why = shownText(reason);
  permsLabel_->setText(why);
  close();
  // The user did not end this session: say why it ended and offer to connect again.
  if (attached_ && reconnect_ && reason != viewer::reason::ClosedByUser) {
    dialogs().offer(reconnectOver_, windowTitle(), uiText("remoteWindow", "Сессия завершена: %1.").arg(why),
                    uiText("remoteWindow", "Переподключиться"), [again = reconnect_](bool take) {
                      if (take) again();
                    });
  }
}

void remoteWindow::discard() {
  // closing_ is set first, so onClosed and a queued connect result do nothing more.
  closing_ = true;
  close();
  deleteLater();
}

void remoteWindow::closeEvent(QCloseEvent* event) {
  closing_ = true;
  // Keys are released before Close so their key-ups can still go out over the connection.
  screen_->releaseKeys();
  if (conn_) conn_->Close();
  event->accept();
}

}  // namespace velmo::ui
