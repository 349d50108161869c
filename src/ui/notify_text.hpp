#pragma once
// The platform's way of showing a system notification, and the texts of the file notices.

#include <QString>

#include <string>

namespace velmo::ui {

// Shows a notification; any thread, never blocks.
void showNotification(const QString& title, const QString& body);

struct NoticeText {
  QString title;
  QString body;
};
// What the user is told about a received file (or the failure to receive it).
NoticeText fileNotice(const std::string& name, const std::string& path, bool failed);

}  // namespace velmo::ui
