/*
 * Opens an outgoing session in three steps: a wait dialog over the parent, a remote window that
 * runs the given connect function, and a cancel path that ties the two together. startViewer does
 * that for any connect function. openViewer supplies the real one, which dials through the
 * configured signalling address with this computer's name and wraps the connection for the window.
 * It also gives the window a way to start the same attempt again.
 */
#include "ui/open_viewer.hpp"

#include <QDialog>
#include <QDialogButtonBox>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "ui/id_format.hpp"
#include "ui/remote_control.hpp"
#include "ui/ui_text.hpp"
#include "viewer/conn.hpp"

namespace velmo::ui {
namespace {

// The dialog is window-modal and already shown when returned; the caller wires its cancel and
// deletes it later.
QDialog* showWait(QWidget* parent, const std::string& id, viewerTarget target) {
  auto* wait = new QDialog(parent);
  wait->setWindowTitle(uiText("openViewer", "Подключение к %1").arg(displayID(id)));
  wait->setAccessibleName(wait->windowTitle());
  auto* text = new QLabel(target == targetBrowser
                              ? uiText("openViewer", "Запрос к браузеру отправлен. Ожидание подтверждения (до 60 с)…")
                              : uiText("openViewer", "Запрос к компьютеру отправлен. Ожидание подтверждения (до 60 с)…"));
  text->setAccessibleName(text->text());
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Cancel);
  QPushButton* cancel = buttons->button(QDialogButtonBox::Cancel);
  cancel->setText(uiText("openViewer", "Отмена"));
  cancel->setAccessibleName(cancel->text());
  cancel->setDefault(true);
  QObject::connect(buttons, &QDialogButtonBox::rejected, wait, &QDialog::reject);
  auto* layout = new QVBoxLayout(wait);
  layout->addWidget(text);
  layout->addWidget(buttons);
  wait->setWindowModality(Qt::WindowModal);
  wait->show();
  return wait;
}

}  // namespace

viewerAttempt startViewer(QWidget* parent, const std::string& id, viewerTarget target, remoteWindow::ConnectFn connect) {
  QDialog* wait = showWait(parent, id, target);
  auto* win = new remoteWindow(displayID(id), target);
  // "Отмена", Esc and the title bar's close all reject the dialog, which hides it.
  QObject::connect(wait, &QDialog::rejected, win, [win, wait] {
    win->cancelConnect();
    // deleteLater, not delete, because this runs inside the dialog's own rejected signal.
    wait->deleteLater();
  });
  win->startConnect(std::move(connect), wait, parent);
  return {wait, win};
}

void openViewer(QWidget* parent, const config::Config& cfg, const std::string& id, const std::string& password,
                viewerTarget target) {
  // A browser page never gets the password, so the connection sees an empty secret. The original
  // password is still captured for a reconnect, where the next openViewer empties it again.
  const std::string secret = target == targetBrowser ? std::string() : password;
  viewerAttempt attempt = startViewer(
      parent, id, target,
      [cfg, id, secret](std::stop_token stop, viewer::Events events) -> util::Result<std::shared_ptr<RemoteControl>> {
        auto conn = viewer::Connect(std::move(stop), cfg.SignalURL, id, cfg.Name, secret, std::move(events));
        if (!conn) return std::unexpected(conn.error());
        return controlOver(std::move(*conn));
      });
  // If the parent is destroyed before a reconnect, the QPointer is null, and the new attempt gets
  // no parent instead of a dead one.
  QPointer<QWidget> over(parent);
  attempt.window->setReconnect([over, cfg, id, password, target] { openViewer(over, cfg, id, password, target); },
                               over);
}

}  // namespace velmo::ui
