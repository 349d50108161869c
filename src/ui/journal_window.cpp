/*
 * Builds the session journal window. It holds a shared handle to the journal store and deletes
 * itself when closed. reload reads at most kShown entries, fills the list in the order the store
 * returns them and rewrites the header; the constructor and the refresh button call it.
 * clearJournal asks through dialogs(), and on a yes it clears the store and reloads.
 */
#include "ui/journal_window.hpp"

#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

#include "ui/dialogs.hpp"
#include "ui/journal_format.hpp"
#include "ui/journal_view.hpp"
#include "ui/named_button.hpp"
#include "ui/theme.hpp"
#include "ui/ui_text.hpp"

namespace velmo::ui {
namespace {

}  // namespace

journalWindow::journalWindow(std::shared_ptr<journal::Store> store) : store_(std::move(store)) {
  // Pairs with the bare new in showSessionJournal: closing the window frees it.
  setAttribute(Qt::WA_DeleteOnClose);
  setWindowTitle(uiText("journal", "Velmo — журнал сессий"));
  setWindowIcon(logoIcon());
  header_ = new QLabel;
  header_->setAccessibleName(uiText("journal", "Журнал"));
  QPushButton* refresh = namedButton(uiText("journal", "Обновить"));
  QPushButton* clear = namedButton(uiText("journal", "Очистить журнал"));
  setEmphasis(clear, Emphasis::Danger);
  list_ = new QListWidget;
  list_->setAccessibleName(uiText("journal", "Сессии"));
  list_->setFont(monospaceFont());

  auto* top = new QHBoxLayout;
  top->addWidget(header_, 1);
  top->addWidget(refresh);
  top->addWidget(clear);
  auto* layout = new QVBoxLayout(this);
  layout->addLayout(top);
  layout->addWidget(list_, 1);

  connect(refresh, &QPushButton::clicked, this, [this] { reload(); });
  connect(clear, &QPushButton::clicked, this, [this] { clearJournal(); });
  // The window is filled before it is first shown.
  reload();
  resize(620, 440);
}

void journalWindow::reload() {
  // A journal that cannot be read shows as an empty one.
  std::vector<journal::Entry> entries = store_->List(kShown).value_or(std::vector<journal::Entry>{});
  list_->clear();
  for (const journal::Entry& e : entries) list_->addItem(formatJournalEntry(e));
  // The count is the number of entries listed, so it never exceeds kShown.
  header_->setText(entries.empty() ? uiText("journal", "Журнал пуст — здесь появятся входящие подключения.")
                                   : uiText("journal", "Записей: %1 (свежие сверху)").arg(entries.size()));
}

void journalWindow::clearJournal() {
  dialogs().confirm(this, uiText("journal", "Журнал сессий"), uiText("journal", "Удалить все записи журнала?"),
                    [self = QPointer<journalWindow>(this)](bool yes) {
                      if (!yes || !self) return;
                      // When Clear fails, the error is shown and the list is left as it was,
                      // without a reload.
                      if (auto cleared = self->store_->Clear(); !cleared)
                        return dialogs().error(self, shownText(cleared.error().message));
                      self->reload();
                    });
}

// No reference to the window is kept, so each call opens a separate window.
void showSessionJournal(std::shared_ptr<journal::Store> store) { (new journalWindow(std::move(store)))->show(); }

}  // namespace velmo::ui
