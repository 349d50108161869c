// The account area: the silent sign-in at start, a failed and a successful browser sign-in,
// and signing out, which forgets the stored token.

#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

#include "login/memory_store.hpp"
#include "support/recorded_dialogs.hpp"
#include "ui/account_area.hpp"
#include "ui/background.hpp"
#include "ui/brand_button.hpp"

namespace velmo::ui {
namespace {

// Builds a signed-in session that uses `store` as its token store, with the email, team and role
// that the label checks below expect.
std::shared_ptr<login::Session> sessionWith(std::shared_ptr<test::MemoryTokenStore> store) {
  auto s = std::make_shared<login::Session>("http://127.0.0.1:1",
                                            login::TokenResponse{.AccessToken = "a", .RefreshToken = "r"},
                                            login::Platform{.Store = std::move(store), .Now = [] { return std::chrono::steady_clock::now(); }});
  s->Email = "anna@example.org";
  s->Team = "Офис";
  s->Role = "admin";
  return s;
}

template <class Pred>
bool waitFor(Pred done) {
  // Polls up to 500 times at 10 ms, about 5 s, and qWait runs events meanwhile so the worker's
  // posted results reach the area; the final check is returned.
  for (int i = 0; i < 500 && !done(); ++i) QTest::qWait(10);
  return done();
}

TEST(AccountArea, FailedSignInShowsTheErrorAndKeepsTheButton) {
  // Records the dialogs shown during the test in dialogs.shown, with their kind, title and text.
  test::RecordedDialogs dialogs;
  Background worker;
  // The login function fails at once; the click runs it through the worker, and its error text
  // must come back as an error dialog.
  accountArea area({.login = [](std::stop_token) -> SessionResult { return util::fail("вход отменён"); }}, worker);
  area.show();
  QTest::mouseClick(area.signInButton(), Qt::LeftButton);
  ASSERT_TRUE(waitFor([&] { return !dialogs.shown.empty(); }));
  EXPECT_EQ(dialogs.shown[0].kind, "error");
  EXPECT_EQ(dialogs.shown[0].text, "вход отменён");
  EXPECT_TRUE(area.signInButton()->isEnabled());
  EXPECT_TRUE(area.signInButton()->isVisible());
  EXPECT_EQ(area.label()->text(), "вход не выполнен");
  EXPECT_EQ(area.session(), nullptr);
}

TEST(AccountArea, SignInThenSignOut) {
  auto store = std::make_shared<test::MemoryTokenStore>();
  // The store starts with a refresh token, so the test can see sign-out remove it.
  store->put("r");
  Background worker;
  accountArea area({.login = [store](std::stop_token) -> SessionResult { return sessionWith(store); }}, worker);
  area.show();
  QTest::mouseClick(area.signInButton(), Qt::LeftButton);
  ASSERT_TRUE(waitFor([&] { return area.session() != nullptr; }));
  EXPECT_EQ(area.label()->text(), "Вход: anna@example.org · Офис (admin)");
  EXPECT_FALSE(area.signInButton()->isVisible());
  EXPECT_TRUE(area.signOutButton()->isVisible());
  EXPECT_TRUE(area.addressBookButton()->isVisible());

  std::shared_ptr<login::Session> opened;
  // The address-book button must hand the callback the current session.
  area.onAddressBook = [&](std::shared_ptr<login::Session> s) { opened = s; };
  area.addressBookButton()->click();
  EXPECT_EQ(opened, area.session());

  area.signOutButton()->click();
  // drain lets the worker finish the sign-out before the store is checked.
  worker.drain();
  EXPECT_FALSE(store->token().has_value());  // the next start stays signed out
  EXPECT_EQ(area.session(), nullptr);
  EXPECT_EQ(area.label()->text(), "вход не выполнен");
  EXPECT_TRUE(area.signInButton()->isVisible());
  EXPECT_FALSE(area.addressBookButton()->isVisible());
}

TEST(AccountArea, RestoreSignsInSilentlyOrNotAtAll) {
  test::RecordedDialogs dialogs;
  Background worker;
  // A restore failure must stay silent, with no dialog and no session.
  accountArea failing({.restore = [](std::stop_token) -> SessionResult { return util::fail("нет записи"); }}, worker);
  failing.startRestore();
  // A fixed wait, because a silent failure changes nothing that could be polled.
  QTest::qWait(100);
  EXPECT_TRUE(dialogs.shown.empty());
  EXPECT_EQ(failing.session(), nullptr);

  accountArea restoring(
      {.restore = [](std::stop_token) -> SessionResult { return sessionWith(std::make_shared<test::MemoryTokenStore>()); }},
      worker);
  restoring.startRestore();
  ASSERT_TRUE(waitFor([&] { return restoring.session() != nullptr; }));
  EXPECT_EQ(restoring.label()->text(), "Вход: anna@example.org · Офис (admin)");
}

}  // namespace
}  // namespace velmo::ui
