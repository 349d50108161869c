#pragma once
// Dialogs that are recorded instead of shown, installed for the life of the object.

#include <QString>

#include <string>
#include <vector>

#include "ui/dialogs.hpp"

namespace velmo::test {

class RecordedDialogs final : public ui::Dialogs {
 public:
  struct Shown {
    std::string kind;  // "information", "error" or "confirm"
    QString title;
    QString text;
  };

  RecordedDialogs() { ui::setDialogs(this); }
  ~RecordedDialogs() override { ui::setDialogs(nullptr); }

  void information(QWidget*, const QString& title, const QString& text) override {
    shown.push_back({"information", title, text});
  }
  void error(QWidget*, const QString& text) override { shown.push_back({"error", QStringLiteral("Ошибка"), text}); }
  void confirm(QWidget*, const QString& title, const QString& text, std::function<void(bool)> answer) override {
    shown.push_back({"confirm", title, text});
    answer(confirmAnswer);
  }

  std::vector<Shown> shown;
  bool confirmAnswer = true;
};

}  // namespace velmo::test
