// Every console service command with its exact output, against a systemctl stand-in.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "config/temp_home.hpp"
#include "servicecmd/commands.hpp"
#include "winservice/scoped_env.hpp"

namespace fs = std::filesystem;
using namespace velmo;

namespace {

// The exact text printed for any word other than the six commands; matching is case- and
// whitespace-sensitive, so "Install", "run " and "status\n" all get this list.
const std::string kCommandList = "Команды --service: install | uninstall | start | stop | status | run\n";
// A shared tail that the failure tests append after each command's own error prefix.
const std::string kMissingUnit = "служба не установлена: нет юнита velmo-host.service";

// Each test gets a fresh temporary home with a bin directory holding a link named systemctl to
// FAKE_SYSTEMCTL, and a fake directory where that program finds its canned answers.
class ServiceCommands : public test::TempHome {
 protected:
  void SetUp() override {
    TempHome::SetUp();
    fs::create_directories(root() / "bin");
    fs::create_directories(root() / "fake");
    fs::create_symlink(FAKE_SYSTEMCTL, root() / "bin" / "systemctl");
    // Putting root/bin first on PATH makes a plain systemctl lookup reach the link before any
    // installed one.
    env_.set("PATH", (root() / "bin").string() + ":" + ::getenv("PATH"));
    env_.set("FAKE_SYSTEMCTL_DIR", (root() / "fake").string());
  }

  // What the command printed. A runner that is called fails the test: only "run" may run a host.
  std::string command(std::string_view word) {
    std::ostringstream out;
    // A default Config is passed; the runner callback adds a failure if it is called, since none
    // of these words may start the headless host.
    servicecmd::handleServiceCmd(word, config::Config{}, [](const config::Config&, servicecmd::StopQueue&) {
      ADD_FAILURE() << "the headless host ran";
    }, out);
    return out.str();
  }
  // The test treats a calls file in the fake directory as proof that systemctl was invoked at all.
  bool systemctlCalled() const { return fs::exists(root() / "fake" / "calls"); }
  // Writes a file of this name into the fake directory; the status test writes "fail-show" to make
  // the show query fail with the given text.
  void answer(const std::string& name, const std::string& content) {
    std::ofstream(root() / "fake" / name) << content;
  }
  fs::path unitFile() const { return root() / "xdg" / "systemd" / "user" / "velmo-host.service"; }

  test::ScopedEnv env_;
};

TEST_F(ServiceCommands, UnknownOrMiscasedWordsListTheCommands) {
  for (const char* word : {"foo", "Install", "STATUS", "run ", " stop", "", "status\n", "uninstal"}) {
    EXPECT_EQ(command(word), kCommandList) << '"' << word << '"';
  }
  EXPECT_FALSE(systemctlCalled());
}

TEST_F(ServiceCommands, StatusOfAMissingServiceIsNotAnError) {
  EXPECT_EQ(command("status"), "Служба \"VelmoHost\": не установлена\n");
}

TEST_F(ServiceCommands, InstallStartStatusStopUninstall) {
  EXPECT_EQ(command("install"),
            "Служба \"VelmoHost\" установлена с автозапуском.\n"
            "Запуск: velmo --service start   Состояние: velmo --service status\n"
            "Примечание: задайте unattended-пароль в приложении, иначе служба отклоняет подключения.\n");
  std::ifstream unit(unitFile());
  std::string text((std::istreambuf_iterator<char>(unit)), {});
  // The unit has to launch this very test binary, resolved through /proc/self/exe, with "--service
  // run".
  std::string self = fs::read_symlink("/proc/self/exe").string();
  EXPECT_NE(text.find("\nExecStart=" + self + " --service run\n"), std::string::npos) << text;

  EXPECT_EQ(command("status"), "Служба \"VelmoHost\": остановлена\n");
  EXPECT_EQ(command("start"), "Служба запущена.\n");
  EXPECT_EQ(command("status"), "Служба \"VelmoHost\": работает\n");
  EXPECT_EQ(command("stop"), "Служба остановлена.\n");
  EXPECT_EQ(command("status"), "Служба \"VelmoHost\": остановлена\n");
  // Uninstall stops the service before removing it, so both lines appear in this order.
  EXPECT_EQ(command("uninstall"), "Служба остановлена.\nСлужба \"VelmoHost\" удалена.\n");
  EXPECT_EQ(command("status"), "Служба \"VelmoHost\": не установлена\n");
  EXPECT_FALSE(fs::exists(unitFile()));
}

TEST_F(ServiceCommands, FailuresArePrintedWithTheirPrefix) {
  // Nothing installed: the stop step of uninstall fails silently, the removal loudly.
  EXPECT_EQ(command("uninstall"), "Ошибка удаления: " + kMissingUnit + " \n(нужны права администратора)\n");
  EXPECT_EQ(command("start"), "Ошибка запуска: " + kMissingUnit + "\n");
  EXPECT_EQ(command("stop"), "Ошибка остановки: " + kMissingUnit + "\n");

  // The first install's output is discarded; only the duplicate install's error is checked.
  command("install");
  EXPECT_EQ(command("install"),
            "Ошибка установки: служба \"velmo-host.service\" уже установлена \n(нужны права администратора)\n");

  answer("fail-show", "Failed to connect to bus: No medium found");
  EXPECT_EQ(command("status"),
            "Ошибка: systemctl --user show --property=LoadState,ActiveState,FreezerState velmo-host.service: "
            "Failed to connect to bus: No medium found\n");
}

}  // namespace
