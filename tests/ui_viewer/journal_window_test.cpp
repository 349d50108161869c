// The journal's line and duration formats, and the window over a real journal file.

#include <QDateTime>
#include <QLabel>
#include <QListWidget>

#include <gtest/gtest.h>

#include <filesystem>

#include "../support/recorded_dialogs.hpp"
#include "ui/journal_format.hpp"
#include "ui/journal_view.hpp"

namespace velmo::ui {
namespace {

using namespace std::chrono_literals;

// Negative or under one second gives a dash; below a minute only seconds, with fractions dropped
// (59900 ms is 59 s); below an hour minutes and two-digit seconds (125 s is 2м05с); from an hour
// on hours and two-digit minutes, seconds dropped (3725 s is 1ч02м).
TEST(JournalFormat, Durations) {
  const std::pair<std::chrono::nanoseconds, const char*> cases[] = {
      {0s, "—"},          {-5s, "—"},          {45s, "45с"},  {125s, "2м05с"},
      {3725s, "1ч02м"},   {59900ms, "59с"},    {3600s, "1ч00м"}, {999ms, "—"},
  };
  for (const auto& [d, text] : cases) EXPECT_EQ(humanDuration(d), QString::fromUtf8(text)) << d.count();
}

TEST(JournalFormat, LineForAnEntry) {
  journal::Entry e;
  e.Peer = "Анна";
  e.Start = journal::Time(std::chrono::sys_days(std::chrono::March / 14 / 2024) + 9h + 5min);
  e.End = e.Start + 125s;
  e.Relayed = true;
  e.Reason = "завершена пользователем";
  // The expected start is formatted from the same seconds through QDateTime, so the test holds in
  // any local time zone.
  const QString start = QDateTime::fromSecsSinceEpoch(
                            std::chrono::duration_cast<std::chrono::seconds>(e.Start.time_since_epoch()).count())
                            .toString("dd.MM HH:mm");
  // Fields are joined by " · "; with no control, clipboard or files the entry reads as view only.
  EXPECT_EQ(formatJournalEntry(e),
            start + QString::fromUtf8(" · Анна · 2м05с · только просмотр · Relay · завершена пользователем"));

  e.Peer = "   ";
  e.Control = e.Files = true;
  e.Relayed = false;
  e.Reason.clear();
  // A blank peer is shown as a dash, and an empty reason is left out together with its separator.
  EXPECT_EQ(formatJournalEntry(e), start + QString::fromUtf8(" · — · 2м05с · управление, файлы · P2P"));
  e.Clipboard = true;
  // Permissions are listed in a fixed order: control, clipboard, files.
  EXPECT_EQ(permsLabel(e), QString::fromUtf8("управление, буфер, файлы"));
}

class JournalWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The random seed and the test's name give each test its own directory, which TearDown
    // removes.
    dir = std::filesystem::temp_directory_path() /
          ("velmo-journal-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "-" +
           ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::create_directories(dir);
    store = std::make_shared<journal::Store>(dir / "sessions.jsonl");
  }
  void TearDown() override { std::filesystem::remove_all(dir); }
  std::filesystem::path dir;
  std::shared_ptr<journal::Store> store;
};

TEST_F(JournalWindowTest, ListsTheNewest500AndClearsAfterConfirmation) {
  // Three more entries than the window shows, to see that only the newest 500 are kept.
  for (int i = 0; i < 503; ++i) ASSERT_TRUE(store->Append({.Peer = "peer " + std::to_string(i)}));
  test::RecordedDialogs shown;
  journalWindow win(store);
  EXPECT_EQ(win.header()->text(), QString::fromUtf8("Записей: 500 (свежие сверху)"));
  ASSERT_EQ(win.list()->count(), 500);
  // The newest entry is at the top, so the last one appended comes first.
  EXPECT_TRUE(win.list()->item(0)->text().contains("peer 502"));

  shown.confirmAnswer = false;
  win.clearJournal();
  EXPECT_EQ(win.list()->count(), 500);
  shown.confirmAnswer = true;
  win.clearJournal();
  // Both confirmation prompts were recorded; the second, answered yes, is the one checked.
  ASSERT_EQ(shown.shown.size(), 2u);
  EXPECT_EQ(shown.shown[1].title, QString::fromUtf8("Журнал сессий"));
  EXPECT_EQ(shown.shown[1].text, QString::fromUtf8("Удалить все записи журнала?"));
  EXPECT_EQ(win.list()->count(), 0);
  EXPECT_EQ(win.header()->text(), QString::fromUtf8("Журнал пуст — здесь появятся входящие подключения."));
  // Clearing removes the journal file itself, not just its lines.
  EXPECT_FALSE(std::filesystem::exists(dir / "sessions.jsonl"));
}

TEST_F(JournalWindowTest, ReloadPicksUpNewEntries) {
  journalWindow win(store);
  EXPECT_EQ(win.list()->count(), 0);
  ASSERT_TRUE(store->Append({.Peer = "Борис"}));
  // The window does not watch the file.
  EXPECT_EQ(win.list()->count(), 0);  // shows what it last read…
  win.reload();                        // …until asked
  EXPECT_EQ(win.list()->count(), 1);
}

}  // namespace
}  // namespace velmo::ui
