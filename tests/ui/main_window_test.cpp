// The main window: ID display, the connect form, the settings panel and what Save writes.

#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "autostart/autostart.hpp"
#include "config/config.hpp"
#include "support/recorded_dialogs.hpp"
#include "ui/background.hpp"
#include "ui/id_format.hpp"
#include "ui/main_window.hpp"
#include "ui/settings_save.hpp"

namespace velmo::ui {
namespace {

namespace fs = std::filesystem;

// Exactly nine characters are grouped in threes, letters as well as digits; other lengths, the
// empty string included, are shown unchanged.
TEST(DisplayID, GroupsNineBytesAndLeavesOthers) {
  struct Case {
    const char* id;
    const char* shown;
  };
  const Case cases[] = {{"123456789", "123 456 789"}, {"12345678", "12345678"}, {"1234567890", "1234567890"},
                        {"", ""}, {"abcdefghi", "abc def ghi"}};
  for (const Case& c : cases) EXPECT_EQ(displayID(c.id), QString(c.shown)) << c.id;
}

// A private configuration folder, so the window's autostart entry and saved settings land in
// a temporary directory.
class MainWindowTest : public ::testing::Test {
 protected:
  // The folder is unique per process and test name, so parallel runs and tests never share it; it
  // is first removed in case an earlier run left it behind.
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("velmo-ui-" + std::to_string(::getpid()) + "-" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    ::setenv("XDG_CONFIG_HOME", dir_.c_str(), 1);
  }
  void TearDown() override { fs::remove_all(dir_); }

  // The connect callback only records each request, so tests can read the ID, password and target
  // the form produced.
  std::unique_ptr<mainWindow> makeWindow(config::Config cfg = defaultConfig()) {
    auto w = std::make_unique<mainWindow>(std::move(cfg), nullptr, std::nullopt, worker_);
    w->onConnect = [this](const std::string& id, const std::string& password, viewerTarget target) {
      connects_.push_back({id, password, target});
    };
    return w;
  }
  static config::Config defaultConfig() { return config::Config{.SignalURL = "ws://127.0.0.1:1/ws", .Name = "pc"}; }

  // Lets the worker finish and the UI thread run what it posted.
  void settle() {
    // The order matters: the worker first finishes and posts its results, then processEvents runs
    // them on the UI thread.
    worker_.drain();
    QCoreApplication::processEvents();
  }

  struct Connect {
    std::string id, password;
    viewerTarget target;
  };
  fs::path dir_;
  Background worker_;
  std::vector<Connect> connects_;
  // Records the dialogs the window shows, in place of showing them.
  test::RecordedDialogs dialogs_;
};

TEST_F(MainWindowTest, ReportedIDIsGroupedAndCopiedAsDigits) {
  auto w = makeWindow();
  // Until onID arrives the label shows a placeholder and copying is disabled.
  EXPECT_EQ(w->idLabel()->text(), "получение ID…");
  EXPECT_FALSE(w->copyButton()->isEnabled());
  w->onID("123456789");
  EXPECT_EQ(w->idLabel()->text(), "123 456 789");
  QTest::mouseClick(w->copyButton(), Qt::LeftButton);
  // Copying puts the bare digits on the clipboard, without the grouping spaces, and the button
  // confirms it.
  EXPECT_EQ(QApplication::clipboard()->text(), "123456789");
  EXPECT_EQ(w->copyButton()->text(), "Скопировано");
  // An ID that is not nine characters long is shown ungrouped.
  w->onID("98765");
  EXPECT_EQ(w->idLabel()->text(), "98765");
  w->onStatus("готов к подключениям");
  EXPECT_EQ(w->statusLabel()->text(), "готов к подключениям");
}

TEST_F(MainWindowTest, ConnectTrimsTheIDAndRefusesAnEmptyOne) {
  auto w = makeWindow();
  // Both outer and inner spaces are dropped from the ID, so "  123 456 789 " becomes "123456789".
  w->idEntry()->setText("  123 456 789 ");
  w->passwordEntry()->setText(" secret ");
  // Return in the ID field connects just like the connect action.
  QTest::keyClick(w->idEntry(), Qt::Key_Return);
  ASSERT_EQ(connects_.size(), 1u);
  EXPECT_EQ(connects_[0].id, "123456789");
  EXPECT_EQ(connects_[0].password, " secret ");  // the password is never trimmed
  EXPECT_EQ(connects_[0].target, targetComputer);
  // The form is kept: several remote windows may be opened from it.
  EXPECT_EQ(w->idEntry()->text(), "  123 456 789 ");
  QTest::keyClick(w->passwordEntry(), Qt::Key_Return);  // Enter after the password, too
  ASSERT_EQ(connects_.size(), 2u);
  EXPECT_EQ(connects_[1].id, "123456789");

  // An ID of only spaces is refused with one dialog and no connect request.
  w->idEntry()->setText("   ");
  w->connectAction();
  EXPECT_EQ(connects_.size(), 2u);
  ASSERT_EQ(dialogs_.shown.size(), 1u);
  EXPECT_EQ(dialogs_.shown[0].title, "Velmo");
  EXPECT_EQ(dialogs_.shown[0].text, "Введите ID для подключения.");
}

TEST_F(MainWindowTest, JournalButtonOpensTheJournalWhenThereIsOne) {
  // Finds the visible top-level windows that carry the journal's title.
  auto journalsShown = [] {
    QList<QWidget*> shown;
    for (QWidget* w : QApplication::topLevelWidgets())
      if (w->isVisible() && w->windowTitle() == "Velmo — журнал сессий") shown << w;
    return shown;
  };
  // Without a store the button still exists but opens nothing; with one, a click opens exactly one
  // journal window.
  for (bool withStore : {false, true}) {
    SCOPED_TRACE(withStore ? "with a journal" : "without a configuration folder");
    // With a journal, the store file sits in the test's private folder.
    auto store = withStore ? std::make_shared<journal::Store>(dir_ / journal::kFileName) : nullptr;
    mainWindow w(defaultConfig(), store, std::nullopt, worker_);
    QPushButton* button = nullptr;
    for (QPushButton* b : w.findChildren<QPushButton*>())
      if (b->text() == "Журнал сессий") button = b;
    ASSERT_NE(button, nullptr);
    button->click();
    const QList<QWidget*> shown = journalsShown();
    EXPECT_EQ(shown.size(), withStore ? 1 : 0);
    for (QWidget* journal : shown) journal->close();
  }
}

TEST_F(MainWindowTest, BrowserTargetHasNoPassword) {
  auto w = makeWindow();
  w->passwordEntry()->setText("secret");
  // Switching to a browser target clears and disables the password and changes the ID placeholder.
  w->targetSelect()->setCurrentIndex(targetBrowser);
  EXPECT_TRUE(w->passwordEntry()->text().isEmpty());
  EXPECT_FALSE(w->passwordEntry()->isEnabled());
  EXPECT_EQ(w->idEntry()->placeholderText(), "ID страницы браузера, напр. 123 456 789");
  w->idEntry()->setText("123456789");
  w->connectAction();
  ASSERT_EQ(connects_.size(), 1u);
  EXPECT_EQ(connects_[0].target, targetBrowser);
  EXPECT_EQ(connects_[0].password, "");

  // Switching back enables the password field again, but the cleared password stays empty.
  w->targetSelect()->setCurrentIndex(targetComputer);
  EXPECT_TRUE(w->passwordEntry()->isEnabled());
  EXPECT_TRUE(w->passwordEntry()->text().isEmpty());
  EXPECT_EQ(w->idEntry()->placeholderText(), "ID удалённой машины, напр. 123 456 789");
}

TEST_F(MainWindowTest, SettingsPanelGrowsAndShrinksTheFixedWindow) {
  auto w = makeWindow();
  w->show();
  QCoreApplication::processEvents();
  // The first layout pass settles word-wrapped labels; measure once it has.
  w->toggleSettings();
  w->toggleSettings();
  QCoreApplication::processEvents();
  const QSize closed = w->size();
  EXPECT_GE(closed.width(), 520);
  // Equal minimum and maximum sizes make the window fixed, and it must stay fixed whether the
  // panel is open or closed.
  EXPECT_EQ(w->minimumSize(), w->maximumSize());  // not resizable by the user

  QTest::mouseClick(w->settingsButton(), Qt::LeftButton);
  QCoreApplication::processEvents();
  EXPECT_TRUE(w->settingsPanel()->isVisible());
  EXPECT_EQ(w->settingsButton()->text(), "Настройки  ▲");
  // Opening the panel grows the window by more than 100 px, and closing it returns exactly to the
  // closed size.
  EXPECT_GT(w->height(), closed.height() + 100);
  EXPECT_EQ(w->minimumSize(), w->maximumSize());

  w->toggleSettings();
  QCoreApplication::processEvents();
  EXPECT_FALSE(w->settingsPanel()->isVisible());
  EXPECT_EQ(w->settingsButton()->text(), "Настройки  ▼");
  EXPECT_EQ(w->size(), closed);
}

TEST_F(MainWindowTest, AnAutostartEntryFoundAtStartIsWrittenAgain) {
  // An existing autostart entry with a stale Exec path: building the window must tick the box and
  // rewrite the entry without the old path.
  const fs::path entry = dir_ / "autostart" / "velmo.desktop";
  fs::create_directories(entry.parent_path());
  std::ofstream(entry) << "[Desktop Entry]\nExec=/moved/away/velmo\n";
  auto w = makeWindow();
  EXPECT_TRUE(w->autostartBox()->isChecked());
  std::ifstream in(entry);
  std::string text((std::istreambuf_iterator<char>(in)), {});
  EXPECT_EQ(text.find("/moved/away"), std::string::npos) << text;

  // Unticking the box removes the entry file, and autostart then reports itself as off.
  w->autostartBox()->setChecked(false);
  EXPECT_FALSE(fs::exists(entry));
  EXPECT_FALSE(autostart::Enabled());
}

TEST_F(MainWindowTest, SaveWithoutPasswordOrPolicyExplainsAndWritesNothing) {
  auto w = makeWindow();
  // Unattended access ticked with no password and no policy in force gets the explanation, and no
  // config.json is written.
  w->unattendedBox()->setChecked(true);
  w->save();
  // Saving runs on the worker, so its result dialog appears only after settle.
  settle();
  ASSERT_EQ(dialogs_.shown.size(), 1u);
  EXPECT_EQ(dialogs_.shown[0].text, "Задайте пароль для unattended-доступа.");
  EXPECT_FALSE(fs::exists(dir_ / "velmo" / "config.json"));
}

TEST_F(MainWindowTest, SaveWritesTheTrimmedNameAndThePolicy) {
  auto w = makeWindow();
  // The name must be saved trimmed; only control is ticked, so clipboard must stay off in the
  // saved policy.
  w->nameEntry()->setText("  office pc ");
  w->unattendedBox()->setChecked(true);
  w->controlBox()->setChecked(true);
  w->newPasswordEntry()->setText("s3cret");
  w->save();
  settle();
  ASSERT_EQ(dialogs_.shown.size(), 1u);
  EXPECT_EQ(dialogs_.shown[0].text, "Сохранено. Имя и unattended применятся после перезапуска.");
  // Load reads the configuration from the folder set in SetUp.
  const config::Config saved = config::Load();
  EXPECT_EQ(saved.Name, "office pc");
  ASSERT_TRUE(saved.ActiveUnattended().has_value());
  EXPECT_TRUE(saved.ActiveUnattended()->Control);
  EXPECT_FALSE(saved.ActiveUnattended()->Clipboard);
}

// settingsToSave returns either the configuration to write or a NothingToSave carrying the message
// to show.
TEST(SettingsToSave, Rules) {
  config::Config withPolicy{.SignalURL = "ws://x/ws", .Name = "pc"};
  // The starting policy has a password and neither clipboard nor control, so each case below can
  // be compared with its salt and verifier.
  ASSERT_TRUE(withPolicy.SetUnattended("old", false, false));
  const access::Policy old = *withPolicy.ActiveUnattended();
  config::Config disabled = withPolicy;
  disabled.Unattended->Enabled = false;

  // A new password: a new salt and key, with the boxes' permissions.
  auto fresh = settingsToSave(withPolicy, {.name = "a", .unattended = true, .clipboard = true, .password = " new "});
  ASSERT_TRUE(std::holds_alternative<config::Config>(fresh));
  auto freshPolicy = *std::get<config::Config>(fresh).ActiveUnattended();
  // A different salt shows that a new key was made from the new password.
  EXPECT_NE(freshPolicy.Salt, old.Salt);
  EXPECT_TRUE(freshPolicy.Clipboard);
  EXPECT_FALSE(freshPolicy.Control);

  // No password: the policy in force keeps its key and takes the new permissions.
  auto kept = settingsToSave(withPolicy, {.name = "a", .unattended = true, .control = true});
  ASSERT_TRUE(std::holds_alternative<config::Config>(kept));
  auto keptPolicy = *std::get<config::Config>(kept).ActiveUnattended();
  EXPECT_EQ(keptPolicy.Salt, old.Salt);
  // An unchanged salt and verifier show that the key was kept while control changed.
  EXPECT_EQ(keptPolicy.Verifier, old.Verifier);
  EXPECT_TRUE(keptPolicy.Control);

  // No password and no policy in force (a stored but disabled one does not count).
  auto refused = settingsToSave(disabled, {.name = "a", .unattended = true});
  ASSERT_TRUE(std::holds_alternative<NothingToSave>(refused));
  EXPECT_EQ(std::get<NothingToSave>(refused).message, "Задайте пароль для unattended-доступа.");

  // Unticked: the record is removed, whatever the password entry holds.
  auto off = settingsToSave(withPolicy, {.name = "\t b \n", .unattended = false, .password = "x"});
  ASSERT_TRUE(std::holds_alternative<config::Config>(off));
  EXPECT_FALSE(std::get<config::Config>(off).Unattended.has_value());
  // The name is trimmed of tabs and newlines as well as spaces, so "\t b \n" becomes "b".
  EXPECT_EQ(std::get<config::Config>(off).Name, "b");
}

}  // namespace
}  // namespace velmo::ui
