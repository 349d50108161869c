/*
 * Sends files to the host one after another while a dialog shows progress. sendFiles creates a
 * sendFlow that deletes itself and starts its first file. Each file's done report is posted back
 * to the UI thread, where it either starts the next file or ends the flow with an error box or a
 * success note. sendClipboardFiles reads the clipboard on a detached thread, sendFileDialog asks
 * for one file, and uriPath turns the chosen URL into a local path.
 */
#include "ui/send_files.hpp"

#include <QFileDialog>
#include <QPointer>

#include <atomic>
#include <thread>

#include "ui/dialogs.hpp"
#include "ui/post_guard.hpp"
#include "ui/send_flow.hpp"
#include "ui/transfer_dialog.hpp"
#include "ui/ui_text.hpp"
#include "winclip/files.hpp"

namespace velmo::ui {
namespace {

// One flow: the files, where it is, and the dialog. It lives on the UI thread until its last
// file is done; the transfer's threads reach it only through its guard.
class sendFlow : public QObject {
 public:
  sendFlow(QWidget* window, sendFunc send, std::vector<std::string> files, bool fromClipboard)
      : window_(window), send_(std::move(send)), files_(std::move(files)), fromClipboard_(fromClipboard) {
    guard_ = postGuard::over(this);
    dialog_ = new transferDialog(window, fromClipboard ? uiText("sendFiles", "Отправка файлов из буфера")
                                                        : uiText("sendFiles", "Отправка файла"),
                                 [this] { cancel_.request_stop(); });
    dialog_->show();
  }
  ~sendFlow() override {
    // dialog_ is a QPointer, so a dialog that is already gone is skipped.
    if (dialog_) dialog_->deleteLater();
  }

  transferDialog* dialog() const { return dialog_; }

  // The next file, or the end of the flow.
  void step() {
    // With nothing left, the flow ends successfully. next_ is advanced before the label is built,
    // so the second of three clipboard files shows as 2/3: name.
    if (next_ == files_.size()) return finish(std::nullopt);
    const std::string& path = files_[next_++];
    const QString name = QString::fromStdString(std::filesystem::path(path).filename().string());
    if (dialog_) {
      dialog_->startFile(fromClipboard_ ? QStringLiteral("%1/%2: %3").arg(next_).arg(files_.size()).arg(name) : name);
    }
    send_(std::filesystem::path(path), progressCallback(), doneCallback(), cancel_.get_token());
  }

 private:
  // The sender reports every chunk; the UI hears the latest figures once per turn of its loop.
  filexfer::SendProgress progressCallback() {
    struct Latest {
      std::atomic<std::uint64_t> sent = 0, total = 0;
      std::atomic<bool> pending = false;
    };
    return [guard = guard_, latest = std::make_shared<Latest>(), this](std::uint64_t sent, std::uint64_t total) {
      // Reports with a total of zero are dropped. Later reports only overwrite the figures until
      // the posted update has run.
      if (total == 0) return;
      latest->sent.store(sent);
      latest->total.store(total);
      if (latest->pending.exchange(true)) return;
      guard->post([this, latest] {
        latest->pending.store(false);
        if (dialog_) dialog_->setProgress(latest->sent.load(), latest->total.load());
      });
    };
  }

  filexfer::SendDone doneCallback() {
    // A failing status ends the flow with its error; success moves on to the next file.
    return [guard = guard_, this](util::Status result) {
      guard->post([this, result = std::move(result)] {
        if (!result) return finish(result.error());
        step();
      });
    };
  }

  // Hides the dialog and reports the outcome; deleteLater then ends the flow, and its destructor
  // removes the dialog.
  void finish(std::optional<util::Error> error) {
    if (dialog_) dialog_->hide();
    if (error) {
      // A transfer the user stopped needs no error box.
      if (!cancel_.stop_requested()) dialogs().error(window_, shownText(error->message));
    } else {
      dialogs().information(window_, QStringLiteral("Velmo"),
                            fromClipboard_ ? uiText("sendFiles", "Файлы из буфера отправлены.")
                                           : uiText("sendFiles", "Файл отправлен."));
    }
    deleteLater();
  }

  QPointer<QWidget> window_;
  QPointer<transferDialog> dialog_;
  const sendFunc send_;
  const std::vector<std::string> files_;
  const bool fromClipboard_;
  std::size_t next_ = 0;
  std::stop_source cancel_;
  std::shared_ptr<postGuard> guard_;
};

}  // namespace

transferDialog* sendFiles(QWidget* window, sendFunc send, std::vector<std::string> files, bool fromClipboard) {
  auto* flow = new sendFlow(window, std::move(send), std::move(files), fromClipboard);
  transferDialog* dialog = flow->dialog();
  flow->step();
  return dialog;
}

void sendCopiedFiles(QWidget* window, sendFunc send, std::vector<std::string> files) {
  // An empty clipboard gives a note and starts no flow.
  if (files.empty()) {
    dialogs().information(window, QStringLiteral("Velmo"),
                          uiText("sendFiles", "В буфере обмена нет файлов. Скопируйте их в Проводнике (Ctrl+C) и повторите."));
    return;
  }
  sendFiles(window, std::move(send), std::move(files), true);
}

void sendClipboardFiles(QWidget* window, sendFunc send) {
  // Reading the clipboard may wait for its owner, which can be this very program: off the UI
  // thread.
  QPointer<QWidget> over(window);
  std::shared_ptr<postGuard> guard = postGuard::over(window);
  std::thread([guard, over, send = std::move(send)]() mutable {
    std::vector<std::string> files = winclip::ReadFiles();
    // over turns into null if the window is gone by then, so the note or dialog gets no parent.
    guard->post([over, send = std::move(send), files = std::move(files)]() mutable {
      sendCopiedFiles(over, std::move(send), std::move(files));
    });
  }).detach();
}

void sendFileDialog(QWidget* window, sendFunc send) {
  auto* chooser = new QFileDialog(window, uiText("sendFiles", "Отправить файл"));
  // Only one existing file can be chosen, and send is copied into sendFiles each time a file is
  // chosen.
  chooser->setFileMode(QFileDialog::ExistingFile);
  chooser->setAttribute(Qt::WA_DeleteOnClose);
  QPointer<QWidget> over(window);
  QObject::connect(chooser, &QFileDialog::urlSelected, chooser, [over, send = std::move(send)](const QUrl& url) {
    if (url.isEmpty()) return;
    sendFiles(over, send, {uriPath(url).toStdString()}, false);
  });
  chooser->open();
}

QString uriPath(const QUrl& uri, bool windowsForm) {
  QString path = uri.path();
  if (!windowsForm) return path;
  // In Windows form, /C:/dir/f.txt becomes C:\dir\f.txt. A path without a drive letter only has
  // its slashes turned, so /share/f becomes \share\f.
  if (path.size() > 2 && path.startsWith('/') && path[2] == ':') path.remove(0, 1);
  return path.replace('/', '\\');
}

// The build platform picks the form.
QString uriPath(const QUrl& uri) {
#ifdef _WIN32
  return uriPath(uri, true);
#else
  return uriPath(uri, false);
#endif
}

}  // namespace velmo::ui
