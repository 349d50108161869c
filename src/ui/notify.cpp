#include "ui/notify.hpp"

#include "ui/notify_text.hpp"
#include "ui/ui_text.hpp"
#include "winclip/files.hpp"

namespace velmo::ui {

NoticeText fileNotice(const std::string& name, const std::string& path, bool failed) {
  const QString qname = QString::fromStdString(name);
  if (failed) return {QStringLiteral("Velmo"), uiText("notify", "Не удалось принять файл: %1").arg(qname)};
  return {uiText("notify", "Velmo — файл получен"), qname + QStringLiteral("\n→ ") + QString::fromStdString(path)};
}

void notifyFileReceived(const std::string& name, const std::string& path, bool failed) {
  // A received file is ready to paste in the file manager at once; a clipboard that cannot
  // be written only costs that convenience.
  if (!failed) (void)winclip::WriteFiles({path});
  const NoticeText notice = fileNotice(name, path, failed);
  showNotification(notice.title, notice.body);
}

}  // namespace velmo::ui
