// Screen readers and GUI automation find every control of the host-side windows by name.

#include <QAbstractButton>
#include <QAccessible>
#include <QApplication>
#include <QComboBox>
#include <QLineEdit>

#include <gtest/gtest.h>

#include <utility>
#include <vector>

#include "shown_session.hpp"
#include "ui/background.hpp"
#include "ui/consent_dialog.hpp"
#include "ui/main_window.hpp"
#include "ui/session_toolbar.hpp"
#include "ui/transfer_dialog.hpp"
#include "ui/window_role.hpp"

namespace velmo::ui {
namespace {

// The interactive widgets of `window` whose accessible name is empty.
QStringList unnamedControls(QWidget* window) {
  // Collects the class name of each unnamed control so the failure message shows which kinds lack
  // a name.
  QStringList unnamed;
  // findChildren searches all descendants, so controls inside nested panels are included; only
  // buttons, line edits and combo boxes are checked.
  for (QWidget* w : window->findChildren<QWidget*>()) {
    if (!qobject_cast<QAbstractButton*>(w) && !qobject_cast<QLineEdit*>(w) && !qobject_cast<QComboBox*>(w)) continue;
    // The line edit inside an editable combo box is skipped, because the combo box itself is
    // checked.
    if (qobject_cast<QLineEdit*>(w) && qobject_cast<QComboBox*>(w->parentWidget())) continue;
    QAccessibleInterface* a = QAccessible::queryAccessibleInterface(w);
    // A widget with no accessible interface counts as unnamed, the same as one with a blank name.
    if (!a || a->text(QAccessible::Name).trimmed().isEmpty()) unnamed << w->metaObject()->className();
  }
  return unnamed;
}

TEST(Accessibility, EveryControlHasAName) {
  ::setenv("XDG_CONFIG_HOME", "/nonexistent/velmo-a11y", 1);
  // XDG_CONFIG_HOME is set before the window is built and points at a path that does not exist.
  Background worker;
  mainWindow main(config::Config{.SignalURL = "ws://127.0.0.1:1/ws", .Name = "pc"}, nullptr, std::nullopt, worker);
  main.toggleSettings();
  EXPECT_EQ(unnamedControls(&main), QStringList());

  consentDialog* consent = showConsent("a", [](bool, proto::Permissions) {});
  EXPECT_EQ(unnamedControls(consent), QStringList());
  // Answering the dialog closes it, so it does not stay open for the following tests.
  consent->decide(false);

  auto bar = showToolbar(std::make_shared<test::ShownSession>());
  EXPECT_EQ(unnamedControls(bar->window()), QStringList());
}

TEST(Accessibility, TabGoesThroughTheMainWindowTopToBottom) {
  ::setenv("XDG_CONFIG_HOME", "/nonexistent/velmo-a11y", 1);
  Background worker;
  mainWindow main(config::Config{.SignalURL = "ws://127.0.0.1:1/ws", .Name = "pc"}, nullptr, std::nullopt, worker);
  main.onID("123456789");
  main.toggleSettings();
  main.show();
  QCoreApplication::processEvents();
  // The controls Tab stops at, in the order it does, as (row centre, left edge) in the window.
  std::vector<std::pair<int, int>> stops;
  QStringList names;
  // Follows the focus chain round from the window back to it, and counts as a stop only a widget
  // that is visible, enabled and accepts Tab focus.
  for (QWidget* w = main.nextInFocusChain(); w != &main; w = w->nextInFocusChain()) {
    if (!w->isVisible() || !w->isEnabled() || !(w->focusPolicy() & Qt::TabFocus)) continue;
    // Each stop is recorded by its left edge at half its height, in window coordinates.
    const QPoint at = w->mapTo(&main, QPoint(0, w->height() / 2));
    stops.emplace_back(at.y(), at.x());
    names << w->accessibleName();
  }
  // At least 12 stops are required; on failure the message lists the names found.
  ASSERT_GE(stops.size(), 12u) << names.join(", ").toStdString();
  // Pairs compare by row centre first and then by left edge, so each stop must sit lower than the
  // one before, or on the same row further right.
  for (std::size_t i = 1; i < stops.size(); ++i)
    EXPECT_LE(stops[i - 1], stops[i]) << names[int(i - 1)].toStdString() << " before " << names[int(i)].toStdString();
}

TEST(Accessibility, WindowsAreWindowsAndDialogsDialogs) {
  // Called first, before any of the windows below exist.
  presentWindowsAsWindows();
  ::setenv("XDG_CONFIG_HOME", "/nonexistent/velmo-a11y", 1);
  Background worker;
  mainWindow main(config::Config{.SignalURL = "ws://127.0.0.1:1/ws", .Name = "pc"}, nullptr, std::nullopt, worker);
  consentDialog* consent = showConsent("a", [](bool, proto::Permissions) {});
  auto bar = showToolbar(std::make_shared<test::ShownSession>());
  transferDialog transfer(nullptr, QStringLiteral("t"), [] {});
  auto role = [](QWidget* w) { return QAccessible::queryAccessibleInterface(w)->role(); };
  EXPECT_EQ(role(&main), QAccessible::Window);
  EXPECT_EQ(role(consent), QAccessible::Window);
  EXPECT_EQ(role(bar->window()), QAccessible::Window);
  // Of all the windows here, only the transfer dialog is expected to report the dialog role.
  EXPECT_EQ(role(&transfer), QAccessible::Dialog);
  // A plain area inside a window stays what it is.
  EXPECT_EQ(role(main.settingsPanel()), QAccessible::Client);
  consent->decide(false);
}

}  // namespace
}  // namespace velmo::ui
