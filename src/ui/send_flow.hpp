#pragma once
// The parts of the file-sending flows below their dialogs, for tests and for both flows.

#include <QString>
#include <QUrl>

#include <string>
#include <vector>

#include "ui/send_files.hpp"

class QWidget;

namespace velmo::ui {

class transferDialog;

// Sends `files` one after another with a progress dialog over `window`, which it returns.
// `fromClipboard` picks the clipboard flow's texts ("2/3: name", "Файлы из буфера
// отправлены.") over the single file's.
transferDialog* sendFiles(QWidget* window, sendFunc send, std::vector<std::string> files, bool fromClipboard);

// The clipboard flow with the file list given.
void sendCopiedFiles(QWidget* window, sendFunc send, std::vector<std::string> files);

// The local path of a file URI from the file dialog. In Windows form a drive path written
// as /C:/… loses its leading "/" and every "/" becomes "\".
QString uriPath(const QUrl& uri, bool windowsForm);
QString uriPath(const QUrl& uri);

}  // namespace velmo::ui
