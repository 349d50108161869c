// The unit file: how the command line is written, and whether systemd itself accepts it.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>

#include "scoped_env.hpp"
#include "winservice/process_linux.hpp"
#include "winservice/systemd_unit_linux.hpp"

namespace fs = std::filesystem;
using namespace velmo;

namespace {

std::string execStart(const std::string& text) {
  auto start = text.find("\nExecStart=");
  if (start == std::string::npos) return "";
  start += 11;
  return text.substr(start, text.find('\n', start) - start);
}

TEST(Unit, CommandLineSurvivesSystemdExpansion) {
  struct Case {
    const char* exe;
    const char* line;
  } cases[] = {
      {"/usr/bin/velmo", "/usr/bin/velmo --service run"},
      {"/home/u/my apps/velmo", "\"/home/u/my apps/velmo\" --service run"},
      {"/home/u/100%/velmo", "/home/u/100%%/velmo --service run"},     // not a specifier
      {"/home/u/$HOME/velmo", "/home/u/$HOME/velmo --service run"},  // the program path is never expanded
      {"/home/u/a\"b\\c/velmo", "\"/home/u/a\\\"b\\\\c/velmo\" --service run"},
      {"/home/u/it's/velmo", "\"/home/u/it's/velmo\" --service run"},
  };
  for (const auto& c : cases) {
    auto text = winservice::unitText(c.exe, {"--service", "run"});
    ASSERT_TRUE(text) << c.exe;
    EXPECT_EQ(execStart(*text), c.line) << c.exe;
  }
  // Arguments are: a "$" there would name a variable.
  auto text = winservice::unitText("/usr/bin/velmo", {"$HOME", "a b", ""});
  ASSERT_TRUE(text);
  EXPECT_EQ(execStart(*text), "/usr/bin/velmo $$HOME \"a b\" \"\"");
}

TEST(Unit, RefusesWhatCannotBeWrittenOnOneLine) {
  EXPECT_FALSE(winservice::unitText("/home/u/evil\n[Service]\nExecStartPre=/bin/rm/velmo", {"run"}));
  EXPECT_FALSE(winservice::unitText("/home/u/tab\there", {"run"}));
  EXPECT_FALSE(winservice::unitText("relative/velmo", {"run"}));
  EXPECT_FALSE(winservice::unitText("/usr/bin/velmo", {"run\r"}));
}

// systemd's own checker reads the unit as the user manager would; it also checks that the
// command names an executable file, so the quoting of an awkward path is really tested.
TEST(Unit, SystemdAnalyzeAcceptsTheUnit) {
  if (!fs::exists("/usr/bin/systemd-analyze") && !fs::exists("/bin/systemd-analyze")) {
    GTEST_SKIP() << "systemd-analyze is not installed";
  }
  std::string pattern = (fs::temp_directory_path() / "velmo-unit-XXXXXX").string();
  ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
  fs::path root = pattern;
  fs::path exe = root / "my 100% $apps" / "velmo";
  fs::create_directories(exe.parent_path());
  fs::copy_file("/bin/true", exe);
  fs::create_directories(root / "runtime");

  auto text = winservice::unitText(exe, {"--service", "run"});
  ASSERT_TRUE(text);
  fs::path unit = root / winservice::kUnitName;
  std::ofstream(unit) << *text;

  test::ScopedEnv env;
  env.set("XDG_RUNTIME_DIR", (root / "runtime").string());  // the user manager's checks need one
  auto run = winservice::runProgram({"systemd-analyze", "--user", "verify", unit.string()});
  ASSERT_TRUE(run) << run.error().message;
  EXPECT_EQ(run->exitCode, 0) << run->err;
  EXPECT_EQ(run->err, "") << *text;

  // The checker is not lenient: the same path without our quoting is refused.
  std::string bare = *text;
  bare.replace(bare.find("ExecStart="), bare.find('\n', bare.find("ExecStart=")) - bare.find("ExecStart="),
               "ExecStart=" + exe.string() + " --service run");
  std::ofstream(unit, std::ios::trunc) << bare;
  run = winservice::runProgram({"systemd-analyze", "--user", "verify", unit.string()});
  ASSERT_TRUE(run);
  EXPECT_NE(run->exitCode, 0);
  fs::remove_all(root);
}

}  // namespace
