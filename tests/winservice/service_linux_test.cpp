// The service commands against a systemctl stand-in that records its arguments.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "scoped_env.hpp"
#include "winservice/service.hpp"

namespace fs = std::filesystem;
using namespace velmo;

namespace {

const std::string kShow = "[--user][show][--property=LoadState,ActiveState,FreezerState][velmo-host.service]";
// The text that Start, Stop and Uninstall each return when the unit is missing.
const std::string kNotInstalled = "служба не установлена: нет юнита velmo-host.service";

class FakeSystemd : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "velmo-service-XXXXXX").string();
    // mkdtemp fills in the XXXXXX in place, so pattern holds the created directory afterwards; on
    // failure the assertion ends SetUp.
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    root_ = pattern;
    fs::create_directories(root_ / "bin");
    fs::create_directories(root_ / "fake");
    fs::create_symlink(FAKE_SYSTEMCTL, root_ / "bin" / "systemctl");
    env_.set("HOME", (root_ / "home").string());
    env_.set("XDG_CONFIG_HOME", (root_ / "xdg").string());
    env_.set("PATH", (root_ / "bin").string() + ":" + ::getenv("PATH"));
    env_.set("FAKE_SYSTEMCTL_DIR", (root_ / "fake").string());
  }
  // The environment is restored afterwards, when env_ is destroyed with the fixture.
  void TearDown() override { fs::remove_all(root_); }

  // The stand-in's calls since the last look, one line per call.
  std::vector<std::string> takeCalls() {
    std::vector<std::string> calls;
    std::ifstream in(root_ / "fake" / "calls");
    for (std::string line; std::getline(in, line);) calls.push_back(line);
    // Removing the file makes the next call start from an empty list; a missing file reads as no
    // calls.
    fs::remove(root_ / "fake" / "calls");
    return calls;
  }
  // Writes one answer file: "load", "active" and "freezer" set the reported properties, and
  // "fail-<command>" makes that command fail with the given text on its error output.
  void answer(const std::string& name, const std::string& content) {
    std::ofstream(root_ / "fake" / name) << content;
  }
  fs::path unitFile() const { return root_ / "xdg" / "systemd" / "user" / "velmo-host.service"; }
  std::string unitText() const {
    std::ifstream in(unitFile());
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  // Discards the install's own calls so that the test's next takeCalls sees only what follows.
  void install(const fs::path& exe = "/opt/velmo/velmo") {
    ASSERT_EQ(winservice::Install(exe, {"--service", "run"}), std::nullopt);
    takeCalls();
  }

  fs::path root_;
  test::ScopedEnv env_;
};

// Each property triple maps to one state word; for example loaded, active and frozen give
// "приостановлена", because the freezer state wins over an active unit.
TEST_F(FakeSystemd, StatusGivesTheStateWordOfTheUnit) {
  struct Case {
    const char* load;
    const char* active;
    const char* freezer;
    const char* word;
  } cases[] = {
      {"not-found", "inactive", "running", "не установлена"},
      {"loaded", "active", "running", "работает"},
      {"loaded", "reloading", "running", "работает"},
      {"loaded", "inactive", "running", "остановлена"},
      {"loaded", "failed", "running", "остановлена"},
      {"masked", "inactive", "running", "остановлена"},
      {"loaded", "activating", "running", "запускается"},
      {"loaded", "deactivating", "running", "останавливается"},
      {"loaded", "active", "frozen", "приостановлена"},
      {"loaded", "active", "freezing", "приостанавливается"},
      {"loaded", "active", "thawing", "возобновляется"},
      {"loaded", "maintenance", "running", "неизвестно"},
  };
  for (const auto& c : cases) {
    answer("load", c.load);
    answer("active", c.active);
    answer("freezer", c.freezer);
    auto status = winservice::Status();
    EXPECT_EQ(status.error, std::nullopt) << c.active;
    EXPECT_EQ(status.word, c.word) << c.load << " " << c.active << " " << c.freezer;
    // Every status query is exactly one show call, whatever the answers.
    EXPECT_EQ(takeCalls(), std::vector<std::string>{kShow});
  }
}

// A failing command is reported as the command line joined by spaces, ": ", then its error output
// without the trailing newline.
TEST_F(FakeSystemd, StatusReportsAManagerThatCannotBeReached) {
  answer("fail-show", "Failed to connect to bus: No medium found\n");
  auto status = winservice::Status();
  EXPECT_EQ(status.error,
            "systemctl --user show --property=LoadState,ActiveState,FreezerState velmo-host.service: "
            "Failed to connect to bus: No medium found");

  // With no systemctl on the path the program cannot be started, and the error names the program
  // and the system's reason.
  env_.set("PATH", (root_ / "nowhere").string());
  status = winservice::Status();
  ASSERT_TRUE(status.error);
  EXPECT_EQ(*status.error, "systemctl: No such file or directory");
}

// Install checks first, reloads the manager, then enables; no start call is made, so the status
// afterwards is stopped.
TEST_F(FakeSystemd, InstallWritesAndEnablesTheUnitWithoutStartingIt) {
  ASSERT_EQ(winservice::Install("/opt/my apps/velmo", {"--service", "run"}), std::nullopt);
  EXPECT_EQ(takeCalls(), (std::vector<std::string>{kShow, "[--user][daemon-reload]",
                                                   "[--user][enable][velmo-host.service]"}));
  std::string text = unitText();
  // The path with a space is quoted on the ExecStart line.
  EXPECT_NE(text.find("\nExecStart=\"/opt/my apps/velmo\" --service run\n"), std::string::npos) << text;
  EXPECT_NE(text.find("\nRestart=on-failure\n"), std::string::npos) << text;
  EXPECT_NE(text.find("\nWantedBy=graphical-session.target\n"), std::string::npos) << text;

  EXPECT_EQ(winservice::Status().word, "остановлена");
}

TEST_F(FakeSystemd, SecondInstallIsRefusedAndChangesNothing) {
  install("/opt/first/velmo");
  std::string before = unitText();
  EXPECT_EQ(winservice::Install("/opt/second/velmo", {"--service", "run"}),
            "служба \"velmo-host.service\" уже установлена");
  EXPECT_EQ(unitText(), before);
  // A refused install asks only the status question and writes nothing.
  EXPECT_EQ(takeCalls(), std::vector<std::string>{kShow});

  // A unit file that the manager has not read yet counts as installed too.
  answer("load", "not-found");
  // The refusal comes even though the manager reports not-found, so the unit file on disk is
  // checked as well.
  EXPECT_EQ(winservice::Install("/opt/second/velmo", {"--service", "run"}),
            "служба \"velmo-host.service\" уже установлена");
  EXPECT_EQ(unitText(), before);
}

// When enable fails, the unit file is removed and the manager reloaded a second time, so status
// returns to not installed.
TEST_F(FakeSystemd, InstallThatCannotEnableLeavesNoUnitBehind) {
  answer("fail-enable", "Failed to enable unit: Access denied\n");
  EXPECT_EQ(winservice::Install("/opt/velmo/velmo", {"--service", "run"}),
            "systemctl --user enable velmo-host.service: Failed to enable unit: Access denied");
  EXPECT_FALSE(fs::exists(unitFile()));
  EXPECT_EQ(takeCalls(), (std::vector<std::string>{kShow, "[--user][daemon-reload]",
                                                   "[--user][enable][velmo-host.service]",
                                                   "[--user][daemon-reload]"}));
  EXPECT_EQ(winservice::Status().word, "не установлена");
}

// Uninstall stops and disables in one call with --now, then reloads after removing the file.
TEST_F(FakeSystemd, UninstallStopsDisablesAndRemovesTheUnit) {
  install();
  ASSERT_EQ(winservice::Start(), std::nullopt);
  EXPECT_EQ(winservice::Status().word, "работает");
  takeCalls();

  ASSERT_EQ(winservice::Uninstall(), std::nullopt);
  EXPECT_EQ(takeCalls(), (std::vector<std::string>{kShow, "[--user][disable][--now][velmo-host.service]",
                                                   "[--user][daemon-reload]"}));
  EXPECT_FALSE(fs::exists(unitFile()));
  EXPECT_EQ(winservice::Status().word, "не установлена");
}

TEST_F(FakeSystemd, StartAndStopActOnTheUnit) {
  install();
  ASSERT_EQ(winservice::Start(), std::nullopt);
  EXPECT_EQ(takeCalls(), (std::vector<std::string>{kShow, "[--user][start][velmo-host.service]"}));
  ASSERT_EQ(winservice::Stop(), std::nullopt);
  EXPECT_EQ(takeCalls(), (std::vector<std::string>{kShow, "[--user][stop][velmo-host.service]"}));

  answer("fail-start", "Job for velmo-host.service failed because the control process exited with error code.\n");
  EXPECT_EQ(winservice::Start(), "systemctl --user start velmo-host.service: Job for velmo-host.service failed "
                                 "because the control process exited with error code.");
}

// Each action returns before any command beyond the status query when the unit is missing.
TEST_F(FakeSystemd, MissingUnitIsNotInstalledForEveryAction) {
  EXPECT_EQ(winservice::Start(), kNotInstalled);
  EXPECT_EQ(winservice::Stop(), kNotInstalled);
  EXPECT_EQ(winservice::Uninstall(), kNotInstalled);
  // Nothing but the questions was asked.
  EXPECT_EQ(takeCalls(), (std::vector<std::string>{kShow, kShow, kShow}));
}

// A test process is not running under a service manager, so IsService is false.
TEST(Service, ThisProcessIsNoWindowsService) { EXPECT_FALSE(winservice::IsService()); }

}  // namespace
