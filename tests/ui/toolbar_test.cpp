// The session toolbar against a recorded session.

#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

#include "ui/session_toolbar.hpp"

namespace velmo::ui {
namespace {

// Stands in for a session and records each permission change as text such as "control on", so a
// test can compare the exact sequence of calls.
class RecordedSession final : public SessionControls {
 public:
  explicit RecordedSession(proto::Permissions p) : perms(p) {}
  std::string PeerName() const override { return "Борис"; }
  proto::Permissions Perms() const override { return perms; }
  void SetControl(bool on) override { calls.push_back(std::string("control ") + (on ? "on" : "off")); }
  void SetClipboard(bool on) override { calls.push_back(std::string("clipboard ") + (on ? "on" : "off")); }
  void SetFiles(bool on) override { calls.push_back(std::string("files ") + (on ? "on" : "off")); }
  void SendFile(std::filesystem::path, filexfer::SendProgress, filexfer::SendDone done) override {
    done(util::Status{});
  }
  void Close() override { calls.push_back("close"); }

  proto::Permissions perms;
  std::vector<std::string> calls;
};

// Finds a check box by its exact caption; returns null when none matches.
QCheckBox* box(QWidget* win, const QString& text) {
  for (auto* b : win->findChildren<QCheckBox*>())
    if (b->text() == text) return b;
  return nullptr;
}

// Only Control was granted, so opening makes just one call and leaves the clipboard box unchecked;
// each later click then adds its call in click order.
TEST(Toolbar, GrantedPermissionsAreAppliedOnceWhenItOpens) {
  auto session = std::make_shared<RecordedSession>(proto::Permissions{.View = true, .Control = true});
  auto bar = showToolbar(session);
  EXPECT_EQ(session->calls, std::vector<std::string>{"control on"});
  EXPECT_TRUE(box(bar->window(), "Разрешено управление")->isChecked());
  EXPECT_FALSE(box(bar->window(), "Буфер обмена")->isChecked());
  EXPECT_EQ(bar->window()->windowTitle(), "Velmo — активная сессия");
  EXPECT_TRUE(bar->window()->findChild<QLabel*>()->text() == "Подключён: «Борис»");

  box(bar->window(), "Передача файлов")->click();
  box(bar->window(), "Разрешено управление")->click();
  EXPECT_EQ(session->calls, (std::vector<std::string>{"control on", "files on", "control off"}));
}

TEST(Toolbar, OnlyCloseClosesIt) {
  auto session = std::make_shared<RecordedSession>(proto::Permissions{.View = true});
  auto bar = showToolbar(session);
  QPointer<QWidget> win = bar->window();
  // The window refuses an ordinary close, so the user cannot dismiss it without ending the
  // session.
  EXPECT_FALSE(win->close());
  EXPECT_TRUE(win->isVisible());

  for (auto* b : win->findChildren<QPushButton*>())
    if (b->text() == "Завершить сессию") b->click();
  EXPECT_EQ(session->calls, std::vector<std::string>{"close"});
  EXPECT_TRUE(win->isVisible());  // the session's end closes it, not the button

  bar->close();
  // A second close on a closed toolbar has no further effect.
  bar->close();
  // Runs pending deleteLater deletions now, so the guarded pointer becomes null if the window was
  // scheduled for deletion.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_TRUE(win.isNull());
  bar->setLink(true, false);  // a closed toolbar ignores late link reports
}

TEST(Toolbar, LinkTexts) {
  auto bar = showToolbar(std::make_shared<RecordedSession>(proto::Permissions{.View = true}));
  // Before any link report the toolbar shows the connecting text.
  EXPECT_EQ(bar->linkText(), "соединение…");
  struct Case {
    bool relayed, reconnecting;
    const char* text;
  };
  // Reconnecting takes precedence over relayed; otherwise relayed chooses the TURN text and a
  // direct link the P2P one.
  const Case cases[] = {{true, true, "переподключение…"},
                        {false, true, "переподключение…"},
                        {true, false, "соединение: Relay (через TURN)"},
                        {false, false, "соединение: P2P (напрямую)"}};
  for (const Case& c : cases) {
    bar->setLink(c.relayed, c.reconnecting);
    EXPECT_EQ(bar->linkText(), c.text) << c.relayed << c.reconnecting;
  }
}

}  // namespace
}  // namespace velmo::ui
