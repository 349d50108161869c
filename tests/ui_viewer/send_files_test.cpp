// The file-sending flows with a recorded send function: the order of the copied files, a
// failure that stops the rest, progress, hiding, cancelling, and the path of a file URI.

#include <QApplication>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

#include "../support/recorded_dialogs.hpp"
#include "ui/send_flow.hpp"
#include "ui/transfer_dialog.hpp"

namespace velmo::ui {
namespace {

// A send function that keeps each transfer's callbacks for the test to drive.
struct ScriptedSend {
  // The arguments of one send call, kept so the test can later report progress, finish the
  // transfer or read its stop token.
  struct Transfer {
    std::string path;
    filexfer::SendProgress progress;
    filexfer::SendDone done;
    std::stop_token cancel;
  };
  // The returned function captures this, so the ScriptedSend must outlive every use of it; it only
  // records the call and never calls done, so a flow advances only when the test finishes a
  // transfer.
  sendFunc fn() {
    return [this](std::filesystem::path p, filexfer::SendProgress progress, filexfer::SendDone done,
                  std::stop_token cancel) {
      transfers.push_back({p.string(), std::move(progress), std::move(done), std::move(cancel)});
    };
  }
  // Entry i is the i-th send call, so the size tells how many files a flow has started.
  std::vector<Transfer> transfers;
};

// A few rounds of the event loop, so work queued during an earlier round also runs before the test
// asserts.
void settle() {
  for (int i = 0; i < 3; ++i) QCoreApplication::processEvents();
}

// Returns the first push button whose text matches exactly, or nullptr; callers click the result
// unchecked, so a renamed button crashes the test.
QPushButton* button(QWidget* dialog, const QString& text) {
  for (auto* b : dialog->findChildren<QPushButton*>())
    if (b->text() == text) return b;
  return nullptr;
}

// The label is "index/total: file name", e.g. "/tmp/b/two.bin" as the second of three shows "2/3:
// two.bin".
TEST(SendFiles, CopiedFilesGoOneAfterAnother) {
  test::RecordedDialogs shown;
  QWidget window;
  ScriptedSend send;
  sendCopiedFiles(&window, send.fn(), {"/tmp/a/one.txt", "/tmp/b/two.bin", "/tmp/three"});
  auto* dialog = window.findChild<transferDialog*>();
  ASSERT_TRUE(dialog);
  EXPECT_EQ(dialog->windowTitle(), QString::fromUtf8("Отправка файлов из буфера"));
  const char* labels[] = {"1/3: one.txt", "2/3: two.bin", "3/3: three"};
  for (int i = 0; i < 3; ++i) {
    // The first send call happens inside sendCopiedFiles, and file i+1 starts only after file i
    // reports done.
    ASSERT_EQ(send.transfers.size(), std::size_t(i + 1)) << "strictly one at a time";
    EXPECT_EQ(dialog->fileLabel()->text(), QString::fromUtf8(labels[i]));
    send.transfers[i].done(util::Status{});
    settle();
  }
  // One summary message after the last file, not one per file.
  ASSERT_EQ(shown.shown.size(), 1u);
  EXPECT_EQ(shown.shown[0].text, QString::fromUtf8("Файлы из буфера отправлены."));
}

TEST(SendFiles, AFailedFileStopsTheRest) {
  test::RecordedDialogs shown;
  QWidget window;
  ScriptedSend send;
  sendCopiedFiles(&window, send.fn(), {"/x/1", "/x/2", "/x/3"});
  send.transfers[0].done(util::Status{});
  settle();
  // After file 2 fails, file 3 is never sent and the failure's own text is shown as an error.
  send.transfers[1].done(util::fail("передача уже идёт"));
  settle();
  EXPECT_EQ(send.transfers.size(), 2u);
  ASSERT_EQ(shown.shown.size(), 1u);
  EXPECT_EQ(shown.shown[0].kind, "error");
  EXPECT_EQ(shown.shown[0].text, QString::fromUtf8("передача уже идёт"));
}

// With no files there is no send call and no dialog, only one message.
TEST(SendFiles, AnEmptyClipboardSaysSoWithoutADialog) {
  test::RecordedDialogs shown;
  QWidget window;
  ScriptedSend send;
  sendCopiedFiles(&window, send.fn(), {});
  EXPECT_TRUE(send.transfers.empty());
  EXPECT_FALSE(window.findChild<transferDialog*>());
  ASSERT_EQ(shown.shown.size(), 1u);
  EXPECT_TRUE(shown.shown[0].text.startsWith(QString::fromUtf8("В буфере обмена нет файлов.")));
}

TEST(SendFiles, ProgressIsCoalescedAndShowsBytesSpeedAndTimeLeft) {
  test::RecordedDialogs shown;
  QWidget window;
  ScriptedSend send;
  transferDialog* dialog = sendFiles(&window, send.fn(), {"/tmp/big.iso"}, false);
  EXPECT_EQ(dialog->windowTitle(), QString::fromUtf8("Отправка файла"));
  ASSERT_EQ(send.transfers.size(), 1u);
  auto& t = send.transfers[0];
  // A total of 0 leaves the fraction at 0.
  t.progress(0, 0);  // an unknown size leaves the bar alone
  settle();
  EXPECT_EQ(dialog->fraction(), 0.0);
  // Thousands of reports from the sender's thread, then one turn of the UI loop.
  std::thread sender([&] {
    // 3200 steps of 16384 end at 52,428,800 of 104,857,600 bytes: a fraction of 0.5, shown as
    // "50,0 МБ из 100,0 МБ".
    for (std::uint64_t sent = 16384; sent <= 16384 * 3200; sent += 16384) t.progress(sent, 16384 * 6400);
  });
  // Joined before settle, so every report exists before the UI loop runs once.
  sender.join();
  settle();
  EXPECT_DOUBLE_EQ(dialog->fraction(), 0.5);
  EXPECT_TRUE(dialog->detailLabel()->text().startsWith(QString::fromUtf8("50,0 МБ из 100,0 МБ")));

  // Hiding does not stop the transfer; its later done still shows "Файл отправлен.".
  button(dialog, QString::fromUtf8("Скрыть"))->click();
  EXPECT_FALSE(dialog->isVisible());
  t.done(util::Status{});
  settle();
  ASSERT_EQ(shown.shown.size(), 1u);
  EXPECT_EQ(shown.shown[0].text, QString::fromUtf8("Файл отправлен."));
}

TEST(SendFiles, CancelStopsTheTransferWithoutAnErrorBox) {
  test::RecordedDialogs shown;
  QWidget window;
  ScriptedSend send;
  transferDialog* dialog = sendFiles(&window, send.fn(), {"/tmp/a", "/tmp/b"}, true);
  button(dialog, QString::fromUtf8("Отменить"))->click();
  // Cancel requests stop on the first transfer's token; done with the cancelled text then shows
  // nothing and starts no second file.
  EXPECT_TRUE(send.transfers[0].cancel.stop_requested());
  send.transfers[0].done(util::fail(filexfer::kCancelledText));
  settle();
  EXPECT_EQ(send.transfers.size(), 1u);
  EXPECT_TRUE(shown.shown.empty());
}

TEST(SendFiles, ProgressTextReadsLikeAPerson) {
  EXPECT_EQ(byteSize(512), QString::fromUtf8("512 Б"));
  // 1536 / 1024 = 1,5 with a decimal comma; below 1024 the value stays in bytes.
  EXPECT_EQ(byteSize(1536), QString::fromUtf8("1,5 КБ"));
  EXPECT_EQ(progressText(10u << 20, 100u << 20, 0.05), QString::fromUtf8("10,0 МБ из 100,0 МБ"));
  // 10 MB in 2.0 gives 5,0 МБ/с and 90 MB left at that speed gives 0:18; at 0.05 only the sizes
  // appear.
  EXPECT_EQ(progressText(10u << 20, 100u << 20, 2.0),
            QString::fromUtf8("10,0 МБ из 100,0 МБ · 5,0 МБ/с · осталось 0:18"));
}

TEST(SendFiles, UriPathGivesTheLocalPath) {
  // With true the slash before the drive letter is dropped and separators become backslashes;
  // without a drive, "/a" becomes "\a". With false, %20 is decoded to a space.
  EXPECT_EQ(uriPath(QUrl("file:///C:/Users/a/b.txt"), true), QString::fromUtf8("C:\\Users\\a\\b.txt"));
  EXPECT_EQ(uriPath(QUrl("file:///home/a/b%20c.txt"), false), QString::fromUtf8("/home/a/b c.txt"));
  EXPECT_EQ(uriPath(QUrl("file:///a"), true), QString::fromUtf8("\\a"));
}

}  // namespace
}  // namespace velmo::ui
