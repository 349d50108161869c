// The interface's two languages: which one the environment picks, every shown text of the
// windows in English, and the texts of the other packages translated where they are shown
// while the journal keeps what the host wrote.

#include <QAbstractButton>
#include <QAccessible>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>

#include <gtest/gtest.h>

#include <map>
#include <string>

#include "host/engine.hpp"
#include "journal/entry.hpp"
#include "journal/store.hpp"
#include "support/temp_dir.hpp"
#include "ui/address_book_window.hpp"
#include "shown_session.hpp"
#include "ui/background.hpp"
#include "ui/consent_dialog.hpp"
#include "ui/journal_format.hpp"
#include "ui/journal_view.hpp"
#include "ui/language.hpp"
#include "ui/main_window.hpp"
#include "ui/remote_window.hpp"
#include "ui/session_toolbar.hpp"
#include "ui/transfer_dialog.hpp"
#include "ui/ui_text.hpp"
#include "viewer/conn.hpp"

namespace velmo::ui {
namespace {

TEST(Language, ChosenByVelmoLangThenTheLocale) {
  using Env = std::map<std::string, std::string>;
  const struct {
    Env env;
    uiLanguage expected;
  } cases[] = {
      {{}, uiLanguage::russian},
      {{{"LANG", "C.UTF-8"}}, uiLanguage::russian},
      {{{"LANG", "POSIX"}, {"LANGUAGE", ""}}, uiLanguage::russian},
      {{{"LANG", "ru_RU.UTF-8"}}, uiLanguage::russian},
      {{{"LANG", "en_GB.UTF-8"}}, uiLanguage::english},
      {{{"LANG", "de_DE.UTF-8"}}, uiLanguage::english},
      {{{"LANG", "ru_RU.UTF-8"}, {"LC_MESSAGES", "en_US.UTF-8"}}, uiLanguage::english},
      {{{"LC_ALL", "ru_RU.UTF-8"}, {"LC_MESSAGES", "en_US.UTF-8"}}, uiLanguage::russian},
      {{{"LANG", "ru_RU.UTF-8"}, {"LANGUAGE", "en_US:ru"}}, uiLanguage::english},
      {{{"LANG", "en_US.UTF-8"}, {"LANGUAGE", "ru:en"}}, uiLanguage::russian},
      {{{"LANG", "ru_RU.UTF-8"}, {"VELMO_LANG", "en"}}, uiLanguage::english},
      {{{"LANGUAGE", "en"}, {"VELMO_LANG", "ru"}}, uiLanguage::russian},
      {{{"LANG", "en_US.UTF-8"}, {"VELMO_LANG", "fr"}}, uiLanguage::english},  // not one of the two: ignored
  };
  for (const auto& c : cases) {
    // chooseLanguage takes a lookup in place of getenv; returning null for a name the case lacks
    // makes each case independent of the real environment.
    const uiLanguage chosen = chooseLanguage([&](const char* name) -> const char* {
      auto it = c.env.find(name);
      return it == c.env.end() ? nullptr : it->second.c_str();
    });
    std::string described;
    // Lists the case's variables so a failing case can be identified.
    for (const auto& [k, v] : c.env) described += k + "=" + v + " ";
    EXPECT_EQ(chosen, c.expected) << described;
  }
}

// Each test starts and ends in Russian, the language of every other test.
class InEnglish : public ::testing::Test {
 protected:
  // The language is switched for the whole process, so TearDown must restore Russian for the other
  // tests.
  void SetUp() override { useLanguage(uiLanguage::english); }
  void TearDown() override { useLanguage(uiLanguage::russian); }
};

// Any character in the Cyrillic block U+0400 to U+04FF marks text left untranslated.
bool hasCyrillic(const QString& text) {
  for (QChar c : text)
    if (c.unicode() >= 0x0400 && c.unicode() <= 0x04FF) return true;
  return false;
}

// Every text of `window` that a user sees or a screen reader says, still in Russian.
QStringList russianLeft(QWidget* window) {
  // Checks the title and, for each descendant, its accessible name and tooltip, plus the text,
  // placeholder or items that its widget type shows.
  QStringList left;
  auto check = [&](const QString& text) {
    if (hasCyrillic(text)) left << text;
  };
  check(window->windowTitle());
  for (QWidget* w : window->findChildren<QWidget*>()) {
    check(w->accessibleName());
    check(w->toolTip());
    if (auto* l = qobject_cast<QLabel*>(w)) check(l->text());
    if (auto* b = qobject_cast<QAbstractButton*>(w)) check(b->text());
    if (auto* e = qobject_cast<QLineEdit*>(w)) check(e->placeholderText());
    if (auto* c = qobject_cast<QComboBox*>(w))
      for (int i = 0; i < c->count(); ++i) check(c->itemText(i));
  }
  return left;
}

// An address book with no computers that accepts every addition, so the window can be built
// without a server.
class EmptyBook final : public AddressBook {
 public:
  util::Result<std::vector<bookComputer>> ListComputers() override { return std::vector<bookComputer>{}; }
  util::Status AddComputer(const std::string&, const std::string&, const std::string&, const std::string&) override {
    return {};
  }
};

TEST_F(InEnglish, EveryWindowSpeaksEnglish) {
  // The temporary folder serves both as the configuration home and as the place of the journal
  // file below.
  test::TempDir dir;
  ::setenv("XDG_CONFIG_HOME", dir.path().c_str(), 1);
  Background worker;
  mainWindow main(config::Config{.SignalURL = "ws://127.0.0.1:1/ws", .Name = "pc"}, nullptr, std::nullopt, worker);
  main.toggleSettings();
  EXPECT_EQ(main.windowTitle(), "Velmo — remote desktop");
  EXPECT_EQ(russianLeft(&main), QStringList());
  // The host's status text is passed in as it stands, and the label must show its English
  // translation.
  main.onStatus(host::status::Ready);
  EXPECT_EQ(main.statusLabel()->text(), "ready for connections");

  consentDialog* consent = showConsent("Anna", [](bool, proto::Permissions) {});
  EXPECT_EQ(russianLeft(consent), QStringList());
  consent->decide(false);

  auto bar = showToolbar(std::make_shared<test::ShownSession>("Anna"));
  EXPECT_EQ(russianLeft(bar->window()), QStringList());
  bar->close();

  transferDialog transfer(nullptr, uiText("sendFiles", "Отправка файла"), [] {});
  transfer.startFile("a.txt");
  // Progress of 1536 bytes of 3 << 20 = 3145728 puts size texts on screen; 1536 bytes shows as 1.5
  // KB with an English decimal point.
  transfer.setProgress(1536, 3 << 20);
  EXPECT_EQ(russianLeft(&transfer), QStringList());
  EXPECT_EQ(byteSize(1536), "1.5 KB");  // English numbers, too

  remoteWindow remote(QStringLiteral("123 456 789"), targetComputer);
  remote.setPerms({.View = true});
  // Two displays give the remote window's display controls something to list.
  remote.setDisplays({{.Index = 0, .W = 1920, .H = 1080, .Primary = true}, {.Index = 1, .W = 1280, .H = 1024}}, 0);
  EXPECT_EQ(russianLeft(&remote), QStringList());

  journalWindow journal(std::make_shared<journal::Store>(dir.path() / "sessions.jsonl"));
  EXPECT_EQ(russianLeft(&journal), QStringList());

  addressBookWindow book(std::make_shared<EmptyBook>(), config::Config{}, std::nullopt, [](QWidget*, const std::string&) {});
  EXPECT_EQ(russianLeft(&book), QStringList());
}

TEST_F(InEnglish, OtherPackagesTextsAreTranslatedWhereShown) {
  // shownText translates a known text; a known prefix keeps its tail, as with the error after the
  // colon; names in quotes are kept, except the anonymous peer's, which is translated; unknown
  // text, Russian included, passes through unchanged.
  const struct {
    std::string shown;
    const char* english;
  } cases[] = {
      {std::string(viewer::ErrBusy.message), "the host is busy with another session"},
      {"сервер недоступен: connection refused", "server unreachable: connection refused"},
      {host::status::ended(host::reason::ByUser), "session ended: ended by the user"},
      {host::status::waiting("Анна"), "waiting for the P2P connection from “Анна”…"},
      {host::status::active("аноним"), "session with “anonymous” active"},
      {"something no one wrote", "something no one wrote"},
      {"ошибка без перевода: x", "ошибка без перевода: x"},
  };
  for (const auto& c : cases) EXPECT_EQ(shownText(c.shown), QString::fromUtf8(c.english)) << c.shown;

  // Every fixed text of the host and the viewer that reaches the user has its translation.
  const std::string fixed[] = {
      host::status::Ready, host::status::NoServer, host::status::Refused,
      host::reason::AppClosing, host::reason::SetupFailed, host::reason::PeerAbandoned,
      host::reason::NotRecovered, host::reason::ConnClosed, host::reason::PeerBye,
      host::reason::ByUser, host::reason::Flooded,
      viewer::ErrBusy.message, viewer::ErrRejected.message, viewer::ErrNotFound.message, viewer::ErrCancelled.message,
      std::string(viewer::reason::ClosedByUser), std::string(viewer::reason::P2PTimeout),
      std::string(viewer::reason::PeerClosed), std::string(viewer::reason::HostEnded),
      std::string(viewer::reason::NotRecovered), std::string(viewer::reason::ScreenTooLarge),
      std::string(viewer::reason::Flooded), std::string(viewer::reason::HostNotProven),
  };
  // Run through shownText, each fixed text must come out with no Cyrillic left.
  for (const std::string& text : fixed) EXPECT_FALSE(hasCyrillic(shownText(text))) << text;
}

TEST_F(InEnglish, TheJournalLineIsTranslatedButTheEntryKeepsItsText) {
  // Start and End lie 125 s apart, which the line shows as 2m05s; Relayed shows as Relay.
  const journal::Entry entry{.Peer = "Борис",
                             .Start = journal::Time(std::chrono::seconds(1765980000)),
                             .End = journal::Time(std::chrono::seconds(1765980125)),
                             .Relayed = true,
                             .Reason = host::reason::ByUser};
  const QString line = formatJournalEntry(entry);
  EXPECT_TRUE(line.endsWith(" · Борис · 2m05s · view only · Relay · ended by the user")) << line.toStdString();
  // Formatting leaves the entry as it was: Reason keeps the host's own text.
  EXPECT_EQ(entry.Reason, "завершена пользователем");
}

}  // namespace
}  // namespace velmo::ui
