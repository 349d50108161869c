// Notifications through the desktop's notification service (org.freedesktop.Notifications on
// the session bus). The call is asynchronous: a missing or slow service never holds anyone up.

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QStringList>
#include <QVariantMap>

#include "ui/notify_text.hpp"

namespace velmo::ui {

void showNotification(const QString& title, const QString& body) {
  QDBusMessage call = QDBusMessage::createMethodCall(
      QStringLiteral("org.freedesktop.Notifications"), QStringLiteral("/org/freedesktop/Notifications"),
      QStringLiteral("org.freedesktop.Notifications"), QStringLiteral("Notify"));
  // The body may be read as markup, so the file's name and path are escaped.
  call << QStringLiteral("Velmo") << quint32(0) << QStringLiteral("velmo") << title << body.toHtmlEscaped()
       << QStringList() << QVariantMap() << qint32(-1);
  QDBusConnection::sessionBus().asyncCall(call);
}

}  // namespace velmo::ui
