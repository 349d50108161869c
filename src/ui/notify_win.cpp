// Notifications as a balloon of the program's tray icon; the icon is made on first use.

#include <QApplication>
#include <QSystemTrayIcon>

#include "ui/notify_text.hpp"
#include "ui/theme.hpp"
#include "ui/ui_thread.hpp"

namespace velmo::ui {

void showNotification(const QString& title, const QString& body) {
  postToUi(qApp, [title, body] {
    static QSystemTrayIcon* tray = [] {
      auto* icon = new QSystemTrayIcon(logoIcon(), qApp);
      icon->show();
      return icon;
    }();
    tray->showMessage(title, body, QSystemTrayIcon::Information);
  });
}

}  // namespace velmo::ui
