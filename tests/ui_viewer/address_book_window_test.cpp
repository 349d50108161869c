// The address book window against a fake account service.

#include <QApplication>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

#include <mutex>

#include "../support/recorded_dialogs.hpp"
#include "ui/address_book_window.hpp"

namespace velmo::ui {
namespace {

// A fake service: it returns whatever listed and addResult hold at the moment of the call, and
// records each add as key, ID, name and group joined by "|".
struct FakeBook final : AddressBook {
  util::Result<std::vector<bookComputer>> ListComputers() override {
    // Calls may arrive from the window's background work, so the test takes the same lock before
    // reading these fields.
    std::lock_guard lock(mu);
    ++lists;
    return listed;
  }
  util::Status AddComputer(const std::string& key, const std::string& id, const std::string& name,
                           const std::string& group) override {
    std::lock_guard lock(mu);
    added.push_back(key + "|" + id + "|" + name + "|" + group);
    return addResult;
  }
  std::mutex mu;
  util::Result<std::vector<bookComputer>> listed;
  util::Status addResult;
  std::vector<std::string> added;
  int lists = 0;
};

// The texts of the list's rows; buttons marked with their state.
std::vector<std::string> rowTexts(const addressBookWindow& win) {
  std::vector<std::string> out;
  for (QWidget* w : win.rows()) {
    if (auto* l = qobject_cast<QLabel*>(w)) out.push_back("header " + l->text().toStdString());
    if (auto* b = qobject_cast<QPushButton*>(w))
      out.push_back((b->isEnabled() ? "button " : "disabled ") + b->text().toStdString());
  }
  return out;
}

// Waits up to about 2.5 seconds (500 times 5 ms) and returns no verdict; the test checks the
// outcome afterwards.
template <class Done>
void waitFor(Done done) {
  for (int i = 0; i < 500 && !done(); ++i) QTest::qWait(5);
}

TEST(AddressBook, GroupsComputersAndConnectsToOnlineOnes) {
  auto book = std::make_shared<FakeBook>();
  // Two computers in one group, one of them offline, plus one with an empty group, which goes
  // under the no-group header.
  book->listed = std::vector<bookComputer>{{"123456789", "Бухгалтерия", "офис", true},
                                           {"987654321", "Склад", "офис", false},
                                           {"55", "Дом", "", true}};
  std::vector<std::string> opened;
  addressBookWindow win(book, config::Config{.Name = "this-pc"}, std::nullopt,
                        [&](QWidget*, const std::string& id) { opened.push_back(id); });
  // The window lives on the stack, so Qt must not delete it when it closes.
  win.setAttribute(Qt::WA_DeleteOnClose, false);
  win.refresh();
  waitFor([&] { return win.status()->text() != QString::fromUtf8("загрузка…"); });
  EXPECT_EQ(win.status()->text(), QString::fromUtf8("компьютеров: 3"));
  // Online computers get enabled buttons and offline ones disabled; a nine-digit ID is shown in
  // groups of three, while a short one like 55 is shown unchanged.
  EXPECT_EQ(rowTexts(win), (std::vector<std::string>{"header офис", "button 🟢  Бухгалтерия   (123 456 789)",
                                                     "disabled ⚪  Склад   (987 654 321)", "header (без группы)",
                                                     "button 🟢  Дом   (55)"}));
  qobject_cast<QPushButton*>(win.rows()[1])->click();
  // The button for the offline computer is disabled, so this click opens nothing.
  qobject_cast<QPushButton*>(win.rows()[2])->click();
  EXPECT_EQ(opened, std::vector<std::string>{"123456789"});

  // After a failed list the status shows the error message after a prefix, and no rows remain.
  book->listed = util::fail("сервер недоступен");
  win.refresh();
  waitFor([&] { return win.status()->text() != QString::fromUtf8("загрузка…"); });
  EXPECT_EQ(win.status()->text(), QString::fromUtf8("ошибка: сервер недоступен"));
  EXPECT_TRUE(win.rows().empty());
}

TEST(AddressBook, AddsThisComputerUnderItsOwnID) {
  auto book = std::make_shared<FakeBook>();
  book->listed = std::vector<bookComputer>{};
  test::RecordedDialogs shown;
  {
    // Without a device identity, asking to add only shows a message and adds nothing.
    addressBookWindow win(book, config::Config{}, std::nullopt, [](QWidget*, const std::string&) {});
    win.setAttribute(Qt::WA_DeleteOnClose, false);
    win.askToAdd();
    ASSERT_EQ(shown.shown.size(), 1u);
    EXPECT_EQ(shown.shown[0].text, QString::fromUtf8("Нет идентичности устройства."));
  }
  std::array<std::uint8_t, 32> seed{};
  seed[0] = 7;
  // A fixed seed gives the same identity on every run, so its key and ID can appear in the
  // expected record.
  auto identity = device::Identity::fromSeed(seed);
  ASSERT_TRUE(identity);
  addressBookWindow win(book, config::Config{}, *identity, [](QWidget*, const std::string&) {});
  win.setAttribute(Qt::WA_DeleteOnClose, false);
  // The name goes through as given, surrounding spaces included.
  win.addThisComputer(" ноутбук ", "офис");
  // A successful add reads the list again, and an empty list puts this status text in place.
  waitFor([&] { return win.status()->text() == QString::fromUtf8("в команде пока нет компьютеров"); });
  EXPECT_EQ(win.status()->text(), QString::fromUtf8("в команде пока нет компьютеров"));
  // Held until the end of the test, so the fake's record of adds cannot change while it is
  // compared.
  std::lock_guard lock(book->mu);
  EXPECT_EQ(book->added, std::vector<std::string>{identity->Key() + "|" + identity->ConnectionID() + "| ноутбук |офис"});
}

// The form of "Добавить этот компьютер", as the user fills it in.
TEST(AddressBook, TheAddFormSendsWhatWasTypedAndAFailedAddIsShown) {
  std::array<std::uint8_t, 32> seed{};
  seed[0] = 9;
  auto identity = device::Identity::fromSeed(seed);
  ASSERT_TRUE(identity);
  // Runs the form once with an accepted add and once with a refused one.
  const struct {
    const char* how;
    util::Status result;
  } cases[] = {{"accepted", {}}, {"refused", util::fail("добавление компьютера: статус 409")}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.how);
    auto book = std::make_shared<FakeBook>();
    book->listed = std::vector<bookComputer>{};
    book->addResult = c.result;
    test::RecordedDialogs shown;
    addressBookWindow win(book, config::Config{.Name = "this-pc"}, *identity, [](QWidget*, const std::string&) {});
    win.setAttribute(Qt::WA_DeleteOnClose, false);
    win.askToAdd();
    // The form is a child of the window, so it can be found and filled in without a real user.
    auto* form = win.findChild<QDialog*>();
    ASSERT_NE(form, nullptr);
    EXPECT_EQ(form->windowTitle(), QString::fromUtf8("Добавить компьютер"));
    auto entries = form->findChildren<QLineEdit*>();
    ASSERT_EQ(entries.size(), 2);
    // The name field starts as the configured computer name, and the group field is empty with a
    // hint.
    EXPECT_EQ(entries[0]->text(), "this-pc");
    EXPECT_EQ(entries[1]->placeholderText(), QString::fromUtf8("например: офис"));
    entries[1]->setText(QString::fromUtf8("склад"));
    QPushButton* add = nullptr;
    for (QPushButton* b : form->findChildren<QPushButton*>())
      if (b->text() == QString::fromUtf8("Добавить")) add = b;
    ASSERT_NE(add, nullptr);
    EXPECT_TRUE(add->isDefault());  // Enter in the form adds
    // Taken before the click, so a later re-read of the list can be told apart from the reads done
    // earlier.
    const int listsBefore = book->lists;
    QTest::mouseClick(add, Qt::LeftButton);
    // Stops at whichever comes first: an error dialog or a fresh read of the list.
    waitFor([&] {
      std::lock_guard lock(book->mu);
      return !shown.shown.empty() || book->lists > listsBefore;
    });
    std::lock_guard lock(book->mu);
    EXPECT_EQ(book->added, std::vector<std::string>{identity->Key() + "|" + identity->ConnectionID() + "|this-pc|склад"});
    if (c.result) {
      EXPECT_TRUE(shown.shown.empty());
      EXPECT_EQ(book->lists, listsBefore + 1);  // the list is read again
    } else {
      ASSERT_EQ(shown.shown.size(), 1u);
      EXPECT_EQ(shown.shown[0].kind, "error");
      EXPECT_EQ(shown.shown[0].text, QString::fromUtf8("добавление компьютера: статус 409"));
      EXPECT_EQ(book->lists, listsBefore);  // the list is left as it was
    }
  }
}

}  // namespace
}  // namespace velmo::ui
