#pragma once
// One window per outgoing connection: a bar of controls over the remote screen. The window
// turns the connection's events into changes of its widgets on the UI thread and the user's
// choices (display, image quality, special keys, files, disconnect) into calls on the
// connection.

#include <QPointer>
#include <QWidget>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "proto/channel_msg.hpp"
#include "proto/signal_msg.hpp"
#include "ui/viewer_target.hpp"
#include "util/error.hpp"
#include "viewer/events.hpp"

class QComboBox;
class QLabel;
class QMenu;
class QPushButton;
class QScrollArea;

namespace velmo::ui {

class RemoteControl;
class postGuard;
class remoteScreen;

// The select's options, in order; `text` is the Russian source of the option's text.
struct qualityPreset {
  const char* text;
  std::int64_t q;
  std::int64_t sc;
};
inline constexpr qualityPreset qualityPresets[] = {
    {QT_TRANSLATE_NOOP("remoteWindow", "Качество: авто"), -1, 0},
    {QT_TRANSLATE_NOOP("remoteWindow", "Качество: высокое"), 80, 100},
    {QT_TRANSLATE_NOOP("remoteWindow", "Качество: среднее"), 60, 100},
    {QT_TRANSLATE_NOOP("remoteWindow", "Качество: низкое"), 45, 75},
    {QT_TRANSLATE_NOOP("remoteWindow", "Качество: эконом ½"), 40, 50},
};

// "Монитор 1 (1920×1080) — осн."
QString displayOption(const proto::DisplayInfo& d);

class remoteWindow : public QWidget {
 public:
  // Makes the connection for the window: blocks until it is ready or failed; `stop` asks it
  // to give up.
  using ConnectFn = std::function<util::Result<std::shared_ptr<RemoteControl>>(std::stop_token stop,
                                                                                 viewer::Events events)>;

  remoteWindow(const QString& displayID, viewerTarget target);
  ~remoteWindow() override;

  // Callbacks that post their work to this window on the UI thread; frames are coalesced, so
  // a slow interface repaints once for however many frames ended meanwhile.
  viewer::Events events();

  // Runs `connect` on a task of the window's own; on the UI thread afterwards hides `wait`,
  // then attaches the connection, or discards the window and shows the error over `parent`.
  void startConnect(ConnectFn connect, QPointer<QWidget> wait, QPointer<QWidget> parent);
  // Gives up the attempt of startConnect: its stop token fires, and whatever it returns is
  // closed and the window discarded without a word. The window waits for that result (hidden)
  // instead of joining the attempt here, so the UI thread never waits on the network.
  void cancelConnect();
  // What "Переподключиться" does after the host or the link ended the session; shown over
  // `parent`.
  void setReconnect(std::function<void()> again, QPointer<QWidget> parent);

  void attach(std::shared_ptr<RemoteControl> conn);
  void applyQuality();
  void onScreenSize(int w, int h);
  void setPerms(proto::Permissions p);
  void setStats(bool relayed, std::int64_t rttMs);
  void setReconnecting(bool on);
  void setDisplays(const std::vector<proto::DisplayInfo>& list, std::int64_t current);
  QMenu* showSpecialKeys();
  void onClosed(const std::string& reason);
  void discard();

  remoteScreen* screen() const { return screen_; }
  QLabel* permsLabel() const { return permsLabel_; }
  QLabel* linkLabel() const { return linkLabel_; }
  QPushButton* sendButton() const { return sendBtn_; }
  QPushButton* clipFilesButton() const { return clipFilesBtn_; }
  QPushButton* specialButton() const { return specialBtn_; }
  QPushButton* disconnectButton() const { return disconnectBtn_; }
  QPushButton* actualSizeButton() const { return actualBtn_; }
  QComboBox* displaySelect() const { return dispSelect_; }
  QComboBox* qualitySelect() const { return qualSelect_; }
  bool isClosing() const { return closing_; }

 protected:
  void closeEvent(QCloseEvent* event) override;

 private:
  QWidget* buildTopBar();
  void onDisplayChosen(int position);
  void setActualSize(bool on);
  void sendFiles(bool fromClipboard);

  const viewerTarget target_;
  const QString displayID_;
  remoteScreen* screen_ = nullptr;
  QScrollArea* scroll_ = nullptr;
  QWidget* topBar_ = nullptr;
  QLabel* permsLabel_ = nullptr;
  QLabel* linkLabel_ = nullptr;
  QPushButton* sendBtn_ = nullptr;
  QPushButton* clipFilesBtn_ = nullptr;
  QPushButton* specialBtn_ = nullptr;
  QPushButton* disconnectBtn_ = nullptr;
  QPushButton* actualBtn_ = nullptr;
  QComboBox* dispSelect_ = nullptr;
  QComboBox* qualSelect_ = nullptr;
  std::vector<proto::DisplayInfo> displays_;
  bool settingDisp_ = false;
  std::shared_ptr<RemoteControl> conn_;
  bool sized_ = false;
  bool closing_ = false;
  bool attached_ = false;
  bool reconnecting_ = false;
  std::optional<std::string> endedEarly_;  // OnClosed came before the connection was attached
  std::function<void()> reconnect_;
  QPointer<QWidget> reconnectOver_;
  // Where the connection's callbacks post to; cut when the window goes.
  std::shared_ptr<postGuard> sink_;
  const std::shared_ptr<std::atomic<bool>> framePending_ = std::make_shared<std::atomic<bool>>(false);
  std::jthread connecting_;  // last: joined before the fields above go
};

}  // namespace velmo::ui
