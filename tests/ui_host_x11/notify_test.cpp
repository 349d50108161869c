// A received file: on the clipboard as a one-entry file list, and announced through the
// desktop's notification service, played here by the test on the session bus.

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVirtualObject>
#include <QTest>

#include <gtest/gtest.h>

#include <vector>

#include "ui/notify.hpp"
#include "winclip/files.hpp"

namespace velmo::ui {
namespace {

struct Shown {
  QString app, summary, body;
};

// Answers Notify like a notification daemon and remembers what it was asked to show.
class FakeNotifications final : public QDBusVirtualObject {
 public:
  QString introspect(const QString&) const override { return {}; }
  bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override {
    if (message.member() != "Notify") return false;
    const QList<QVariant> args = message.arguments();
    if (args.size() != 8) return false;
    shown.push_back({args[0].toString(), args[3].toString(), args[4].toString()});
    connection.send(message.createReply(QVariant::fromValue(quint32(shown.size()))));
    return true;
  }
  std::vector<Shown> shown;
};

class NotifyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    bus_ = QDBusConnection::sessionBus();
    ASSERT_TRUE(bus_.isConnected()) << "run under dbus-run-session";
    ASSERT_TRUE(bus_.registerVirtualObject("/org/freedesktop/Notifications", &service_));
    ASSERT_TRUE(bus_.registerService("org.freedesktop.Notifications"));
  }
  void TearDown() override {
    bus_.unregisterService("org.freedesktop.Notifications");
    bus_.unregisterObject("/org/freedesktop/Notifications");
  }
  bool waitShown(std::size_t n) {
    for (int i = 0; i < 250 && service_.shown.size() < n; ++i) QTest::qWait(20);
    return service_.shown.size() >= n;
  }

  QDBusConnection bus_{QString()};
  FakeNotifications service_;
};

TEST_F(NotifyTest, ReceivedFileIsAnnouncedAndReadyToPaste) {
  notifyFileReceived("a<b>&.txt", "/home/u/Загрузки/a<b>&.txt", false);
  ASSERT_TRUE(waitShown(1));
  EXPECT_EQ(service_.shown[0].app, "Velmo");
  EXPECT_EQ(service_.shown[0].summary, "Velmo — файл получен");
  // The body may be read as markup: the name and path arrive escaped.
  EXPECT_EQ(service_.shown[0].body, "a&lt;b&gt;&amp;.txt\n→ /home/u/Загрузки/a&lt;b&gt;&amp;.txt");
  EXPECT_EQ(winclip::ReadFiles(), std::vector<std::string>{"/home/u/Загрузки/a<b>&.txt"});
}

TEST_F(NotifyTest, FailedFileLeavesTheClipboardAlone) {
  ASSERT_FALSE(winclip::WriteFiles({"/tmp/kept.txt"}));
  notifyFileReceived("b.txt", "", true);
  ASSERT_TRUE(waitShown(1));
  EXPECT_EQ(service_.shown[0].summary, "Velmo");
  EXPECT_EQ(service_.shown[0].body, "Не удалось принять файл: b.txt");
  EXPECT_EQ(winclip::ReadFiles(), std::vector<std::string>{"/tmp/kept.txt"});
}

}  // namespace
}  // namespace velmo::ui
