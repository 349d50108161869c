/*
 * Implements Dialogs with message boxes that never block. dialogs() returns the replacement set
 * through setDialogs, or the built-in MessageBoxes when none is set. Answers reach callers through
 * callbacks on the box's finished signal, on the UI thread.
 */
#include "ui/dialogs.hpp"
#include "ui/ui_text.hpp"

#include <QMessageBox>
#include <QPointer>
#include <QPushButton>

namespace velmo::ui {
namespace {

// Opens a box without waiting for it: the UI loop keeps running (frames, timers, the engine's
// posts) while it is up, and it deletes itself when dismissed.
QMessageBox* openBox(QWidget* parent, QMessageBox::Icon icon, const QString& title, const QString& text,
                     QMessageBox::StandardButtons buttons) {
  auto* box = new QMessageBox(icon, title, text, buttons, parent);
  box->setAttribute(Qt::WA_DeleteOnClose);
  // With a parent, only that window is blocked; without one, the whole application is.
  box->setWindowModality(parent ? Qt::WindowModal : Qt::ApplicationModal);
  box->setAccessibleName(title);
  return box;
}

class MessageBoxes final : public Dialogs {
 public:
  void information(QWidget* parent, const QString& title, const QString& text) override {
    openBox(parent, QMessageBox::Information, title, text, QMessageBox::Ok)->open();
  }
  void error(QWidget* parent, const QString& text) override {
    openBox(parent, QMessageBox::Critical, uiText("dialogs", "Ошибка"), text, QMessageBox::Ok)->open();
  }
  void confirm(QWidget* parent, const QString& title, const QString& text,
               std::function<void(bool)> answer) override {
    QMessageBox* box = openBox(parent, QMessageBox::Question, title, text, QMessageBox::Yes | QMessageBox::No);
    // No is the default, so a stray Enter never confirms.
    box->setDefaultButton(QMessageBox::No);
    QObject::connect(box, &QMessageBox::finished, box,
                     [answer = std::move(answer)](int result) { answer(result == QMessageBox::Yes); });
    box->open();
  }
  void offer(QWidget* parent, const QString& title, const QString& text, const QString& action,
             std::function<void(bool)> answer) override {
    QMessageBox* box = openBox(parent, QMessageBox::Information, title, text, QMessageBox::NoButton);
    QPushButton* take = box->addButton(action, QMessageBox::AcceptRole);
    box->addButton(uiText("dialogs", "Закрыть"), QMessageBox::RejectRole);
    box->setDefaultButton(take);
    QObject::connect(box, &QMessageBox::finished, box,
                     [box, take, answer = std::move(answer)](int) { answer(box->clickedButton() == take); });
    box->open();
  }
};

MessageBoxes defaultDialogs;
Dialogs* current = nullptr;

}  // namespace

Dialogs& dialogs() { return current ? *current : defaultDialogs; }

// Passing nullptr brings back the built-in message boxes.
void setDialogs(Dialogs* replacement) { current = replacement; }

}  // namespace velmo::ui
