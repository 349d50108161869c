#include "ui/app.hpp"

#include <QApplication>

#include <cstdio>
#include <cstdlib>

#include "ui/desktop.hpp"
#include "ui/language.hpp"
#include "ui/theme.hpp"
#include "ui/window_role.hpp"
#include "util/log.hpp"

namespace velmo::ui {

namespace {

// Without a display the toolkit would end the process with a message of its own; say what
// to do instead.
bool haveDisplay() {
#ifdef _WIN32
  return true;
#else
  for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
    if (const char* v = std::getenv(name); v && *v) return true;
  return false;
#endif
}

// The toolkit's own warnings go into the program's log as whole lines of their own.
void toLog(QtMsgType, const QMessageLogContext&, const QString& message) {
  util::logf("[ui] {}", message.toStdString());
}

}  // namespace

int Run(config::Config cfg) {
  if (!haveDisplay()) {
    std::fputs("velmo: нет графического дисплея (DISPLAY не задан). Сервер: velmo -server ADDR; "
               "хост без окна: velmo -service run\n",
               stderr);
    return 1;
  }
  qInstallMessageHandler(toLog);
#ifdef _WIN32
  // AltGr as its own key rather than Ctrl+Alt, so that the remote window types AltGr
  // characters as text instead of sending a Ctrl+Alt chord.
  static int argc = 3;
  static char name[] = "velmo", platform[] = "-platform", altgr[] = "windows:altgr";
  static char* argv[] = {name, platform, altgr, nullptr};
#else
  static int argc = 1;
  static char name[] = "velmo";
  static char* argv[] = {name, nullptr};
#endif
  QApplication app(argc, argv);
  QApplication::setApplicationName(QStringLiteral("Velmo"));
  QApplication::setOrganizationDomain(QStringLiteral("velmo.app"));
  QGuiApplication::setDesktopFileName(QStringLiteral("app.velmo.Velmo"));
  useLanguage(systemLanguage());
  presentWindowsAsWindows();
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
