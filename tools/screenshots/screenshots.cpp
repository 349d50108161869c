// Renders each window of the desktop application, as a user first sees it, into a PNG file:
//   velmo-screenshots OUTPUT_DIR
// Runs on the offscreen platform; exits non-zero when a window cannot be built or rendered.

#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QImage>
#include <QPixmap>
#include <QWidget>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <vector>

#include "ui/background.hpp"
#include "ui/consent_dialog.hpp"
#include "ui/id_format.hpp"
#include "ui/main_window.hpp"
#include "ui/remote_screen.hpp"
#include "ui/remote_window.hpp"
#include "ui/session_toolbar.hpp"
#include "ui/theme.hpp"
#include "viewer/screen.hpp"

namespace {

using namespace velmo;

// A session that only shows itself: the toolbar needs nothing else to draw.
class ShownSession final : public ui::SessionControls {
 public:
  std::string PeerName() const override { return "Анна (ноутбук)"; }
  proto::Permissions Perms() const override { return {.View = true, .Control = true}; }
  void SetControl(bool) override {}
  void SetClipboard(bool) override {}
  void SetFiles(bool) override {}
  void SendFile(std::filesystem::path, filexfer::SendProgress, filexfer::SendDone, std::stop_token) override {}
  void Close() override {}
};

bool save(QWidget* window, const QDir& dir, const QString& name) {
  window->show();
  QCoreApplication::processEvents();
  const QPixmap shot = window->grab();
  const QString path = dir.filePath(name + ".png");
  if (shot.isNull() || shot.width() < 100 || shot.height() < 100 || !shot.save(path)) {
    std::fprintf(stderr, "velmo-screenshots: cannot render %s\n", qPrintable(name));
    return false;
  }
  std::printf("%s (%dx%d)\n", qPrintable(path), shot.width(), shot.height());
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: velmo-screenshots OUTPUT_DIR\n");
    return 2;
  }
  ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
  QApplication app(argc, argv);
  ui::applyVelmoTheme(app);
  QDir dir(QString::fromLocal8Bit(argv[1]));
  if (!dir.mkpath(".")) return 1;

  bool ok = true;
  ui::Background worker;
  ui::mainWindow main(config::Config{.SignalURL = "wss://rendezvous.velmo.app/ws", .Name = "office-pc"}, nullptr,
                      std::nullopt, worker);
  main.onID("418205736");
  main.onStatus("готов к подключениям");
  ok &= save(&main, dir, "main-window");
  main.toggleSettings();
  ok &= save(&main, dir, "main-window-settings");

  ui::consentDialog* consent = ui::showConsent("Анна (ноутбук)", [](bool, proto::Permissions) {});
  consent->controlBox()->setChecked(true);
  ok &= save(consent, dir, "consent");
  consent->decide(false);

  auto toolbar = ui::showToolbar(std::make_shared<ShownSession>());
  toolbar->setLink(false, false);
  ok &= save(toolbar->window(), dir, "toolbar");

  // A remote window showing a made-up 1920×1080 desktop: a gradient with a light "window".
  auto* remote = new ui::remoteWindow(ui::displayID("418205736"), ui::targetComputer);
  auto frame = viewer::Screen::make(1920, 1080);
  capture::Image desk = capture::Image::make(1920, 1080);
  for (int y = 0; y < 1080; ++y)
    for (int x = 0; x < 1920; ++x) {
      const bool inWindow = x > 400 && x < 1500 && y > 200 && y < 850;
      std::uint8_t* p = desk.row(y) + x * 4;
      p[0] = inWindow ? 245 : std::uint8_t(20 + x / 24);
      p[1] = inWindow ? 245 : std::uint8_t(60 + y / 12);
      p[2] = inWindow ? 245 : 160;
      p[3] = 255;
    }
  frame->draw(desk, capture::Rect{0, 0, 1920, 1080});
  remote->setPerms({.View = true, .Control = true, .Files = true});
  remote->setStats(false, 23);
  remote->onScreenSize(1920, 1080);
  remote->setDisplays({{.Index = 0, .W = 1920, .H = 1080, .Primary = true}, {.Index = 1, .W = 1280, .H = 1024}}, 0);
  remote->screen()->updateFrame(frame);
  remote->screen()->setRemoteCursor(960, 540);
  ok &= save(remote, dir, "remote-window");
  return ok ? 0 : 1;
}
