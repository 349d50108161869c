// The viewer-side windows that are still being built say so plainly instead of pretending to work.

#include <QString>

#include "ui/dialogs.hpp"
#include "ui/journal_window.hpp"
#include "ui/open_viewer.hpp"
#include "ui/send_files.hpp"

namespace velmo::ui {
namespace {

void notYet(QWidget* parent) {
  dialogs().information(parent, QStringLiteral("Velmo"), QStringLiteral("Эта функция появится в следующей версии."));
}

}  // namespace

void openViewer(QWidget* parent, const config::Config&, const std::string&, const std::string&, viewerTarget) {
  notYet(parent);
}
void showSessionJournal(std::shared_ptr<journal::Store>) { notYet(nullptr); }
void sendFileDialog(QWidget* window, sendFunc) { notYet(window); }
void sendClipboardFiles(QWidget* window, sendFunc) { notYet(window); }

}  // namespace velmo::ui
