#pragma once
// The session journal window: a header with the count, "Обновить", "Очистить журнал" and
// the list of finished incoming sessions, newest first.

#include <QWidget>

#include <memory>

#include "journal/store.hpp"

class QLabel;
class QListWidget;

namespace velmo::ui {

class journalWindow : public QWidget {
 public:
  // The journal lists at most this many of the newest entries.
  static constexpr int kShown = 500;

  explicit journalWindow(std::shared_ptr<journal::Store> store);

  void reload();
  // Asks for confirmation, then clears the journal.
  void clearJournal();

  QLabel* header() const { return header_; }
  QListWidget* list() const { return list_; }

 private:
  std::shared_ptr<journal::Store> store_;
  QLabel* header_;
  QListWidget* list_;
};

}  // namespace velmo::ui
