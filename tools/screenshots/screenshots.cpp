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
#include "ui/main_window.hpp"
#include "ui/session_toolbar.hpp"
#include "ui/theme.hpp"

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
  void SendFile(std::filesystem::path, filexfer::SendProgress, filexfer::SendDone) override {}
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
  return ok ? 0 : 1;
}
