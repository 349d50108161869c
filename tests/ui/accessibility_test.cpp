// Screen readers and GUI automation find every control of the host-side windows by name.

#include <QAbstractButton>
#include <QAccessible>
#include <QComboBox>
#include <QLineEdit>

#include <gtest/gtest.h>

#include "ui/background.hpp"
#include "ui/consent_dialog.hpp"
#include "ui/main_window.hpp"
#include "ui/session_toolbar.hpp"

namespace velmo::ui {
namespace {

// The interactive widgets of `window` whose accessible name is empty.
QStringList unnamedControls(QWidget* window) {
  QStringList unnamed;
  for (QWidget* w : window->findChildren<QWidget*>()) {
    if (!qobject_cast<QAbstractButton*>(w) && !qobject_cast<QLineEdit*>(w) && !qobject_cast<QComboBox*>(w)) continue;
    if (qobject_cast<QLineEdit*>(w) && qobject_cast<QComboBox*>(w->parentWidget())) continue;
    QAccessibleInterface* a = QAccessible::queryAccessibleInterface(w);
    if (!a || a->text(QAccessible::Name).trimmed().isEmpty()) unnamed << w->metaObject()->className();
  }
  return unnamed;
}

class NoSession final : public SessionControls {
 public:
  std::string PeerName() const override { return "x"; }
  proto::Permissions Perms() const override { return {.View = true}; }
  void SetControl(bool) override {}
  void SetClipboard(bool) override {}
  void SetFiles(bool) override {}
  void SendFile(std::filesystem::path, filexfer::SendProgress, filexfer::SendDone) override {}
  void Close() override {}
};

TEST(Accessibility, EveryControlHasAName) {
  ::setenv("XDG_CONFIG_HOME", "/nonexistent/velmo-a11y", 1);
  Background worker;
  mainWindow main(config::Config{.SignalURL = "ws://127.0.0.1:1/ws", .Name = "pc"}, nullptr, std::nullopt, worker);
  main.toggleSettings();
  EXPECT_EQ(unnamedControls(&main), QStringList());

  consentDialog* consent = showConsent("a", [](bool, proto::Permissions) {});
  EXPECT_EQ(unnamedControls(consent), QStringList());
  consent->decide(false);

  auto bar = showToolbar(std::make_shared<NoSession>());
  EXPECT_EQ(unnamedControls(bar->window()), QStringList());
}

}  // namespace
}  // namespace velmo::ui
