#include "ui/open_viewer.hpp"

#include <QDialog>
#include <QLabel>
#include <QVBoxLayout>

#include "ui/id_format.hpp"
#include "ui/remote_control.hpp"
#include "ui/remote_window.hpp"
#include "viewer/conn.hpp"

namespace velmo::ui {
namespace {

QDialog* showWait(QWidget* parent, const std::string& id, viewerTarget target) {
  auto* wait = new QDialog(parent);
  wait->setWindowTitle(QStringLiteral("Подключение к ") + displayID(id));
  auto* text = new QLabel(QStringLiteral("Запрос к %1 отправлен. Ожидание подтверждения (до 60 с)…")
                              .arg(target == targetBrowser ? QStringLiteral("браузеру") : QStringLiteral("компьютеру")));
  text->setAccessibleName(text->text());
  auto* layout = new QVBoxLayout(wait);
  layout->addWidget(text);
  wait->setWindowModality(Qt::WindowModal);
  wait->show();
  return wait;
}

}  // namespace

void openViewer(QWidget* parent, const config::Config& cfg, const std::string& id, const std::string& password,
                viewerTarget target) {
  QDialog* wait = showWait(parent, id, target);
  auto* win = new remoteWindow(displayID(id), target);
  QPointer<QWidget> over(parent);
  win->setReconnect([over, cfg, id, password, target] { openViewer(over, cfg, id, password, target); }, over);
  const std::string secret = target == targetBrowser ? std::string() : password;
  win->startConnect(
      [cfg, id, secret](std::stop_token stop,
                        viewer::Events events) -> util::Result<std::shared_ptr<RemoteControl>> {
        auto conn = viewer::Connect(std::move(stop), cfg.SignalURL, id, cfg.Name, secret, std::move(events));
        if (!conn) return std::unexpected(conn.error());
        return controlOver(std::move(*conn));
      },
      wait, over);
}

}  // namespace velmo::ui
