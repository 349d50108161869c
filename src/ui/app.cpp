#include "ui/app.hpp"

#include <QApplication>

#include "ui/desktop.hpp"
#include "ui/theme.hpp"

namespace velmo::ui {

int Run(config::Config cfg) {
  static int argc = 1;
  static char name[] = "velmo";
  static char* argv[] = {name, nullptr};
  QApplication app(argc, argv);
  QApplication::setApplicationName(QStringLiteral("Velmo"));
  QApplication::setOrganizationDomain(QStringLiteral("velmo.app"));
  QGuiApplication::setDesktopFileName(QStringLiteral("app.velmo.Velmo"));
  applyVelmoTheme(app);
  QApplication::setWindowIcon(logoIcon());

  Desktop desktop(std::move(cfg));
  // The main window is the master: closing it stops the engine and quits, whatever other
  // windows are open.
  desktop.window().onClose = [&desktop] {
    desktop.stop();
    QApplication::quit();
  };
  desktop.window().show();
  // On return the window is off the screen; ending the session and the engine may take a
  // moment, which the destructor waits for.
  return app.exec();
}

}  // namespace velmo::ui
