// The demo's viewer with a window: opens the desktop application's remote window on a host
// and runs until it closes.
//   velmo-remote ws://127.0.0.1:8080/ws 123456789

#include <QApplication>

#include <cstdio>
#include <string>

#include "config/config.hpp"
#include "ui/open_viewer.hpp"
#include "ui/theme.hpp"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: velmo-remote SIGNAL_URL HOST_ID\n");
    return 2;
  }
  QApplication app(argc, argv);
  velmo::ui::applyVelmoTheme(app);
  const velmo::config::Config cfg{.SignalURL = argv[1], .Name = "demo-viewer"};
  velmo::ui::openViewer(nullptr, cfg, argv[2], "", velmo::ui::targetComputer);
  return app.exec();
}
