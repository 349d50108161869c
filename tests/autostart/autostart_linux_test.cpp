/*
 * Tests start-at-login on Linux through a desktop entry file. autostart::Set writes or removes the
 * file under the XDG configuration folder, autostart::Enabled reports whether it is there, and
 * desktopEntry builds its text with a quoted Exec line. The Autostart tests run in a temporary
 * home from test::TempHome. The DesktopEntry tests check the quoting against fixed strings, then
 * let gio read and launch a real entry.
 */
#include <gtest/gtest.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>
#include <vector>

#include "autostart/autostart.hpp"
#include "autostart/desktop_entry_linux.hpp"
#include "config/temp_home.hpp"

namespace fs = std::filesystem;
using namespace velmo;

namespace {

std::string readFile(const fs::path& p) {
  std::ifstream in(p);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Runs a program with its arguments, no shell; its exit status.
int run(std::vector<std::string> argv) {
  // The pointers point into argv's strings, which live for the whole call because argv is taken by
  // value; exec needs the array to end with nullptr.
  std::vector<char*> args;
  for (auto& a : argv) args.push_back(a.data());
  args.push_back(nullptr);
  pid_t pid = 0;
  // posix_spawnp searches PATH for args[0] and passes on this process's environment; a failed
  // spawn gives -1.
  if (::posix_spawnp(&pid, args[0], nullptr, nullptr, args.data(), environ) != 0) return -1;
  int status = 0;
  ::waitpid(pid, &status, 0);
  // A program ended by a signal also gives -1.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

class Autostart : public test::TempHome {
 protected:
  // The path under root()/xdg where Set(true) in these tests is expected to write the entry.
  fs::path entry() const { return root() / "xdg" / "autostart" / "velmo.desktop"; }
};

TEST_F(Autostart, OnThenOffTwice) {
  EXPECT_FALSE(autostart::Enabled());
  // Set returns an error value that is empty on success, so ASSERT_FALSE means it worked.
  ASSERT_FALSE(autostart::Set(true));
  EXPECT_TRUE(autostart::Enabled());
  std::string text = readFile(entry());
  std::string self = fs::read_symlink("/proc/self/exe").string();
  // The Exec line names this running program, read from /proc/self/exe, in double quotes.
  EXPECT_NE(text.find("\nExec=\"" + self + "\"\n"), std::string::npos) << text;
  // rfind from position 0 only checks for a prefix: the file must start with the group header.
  EXPECT_EQ(text.rfind("[Desktop Entry]\n", 0), 0u) << text;

  EXPECT_FALSE(autostart::Set(false));
  EXPECT_FALSE(autostart::Enabled());
  EXPECT_FALSE(fs::exists(entry()));
  EXPECT_FALSE(autostart::Set(false));  // already off: still no error
  EXPECT_FALSE(autostart::Enabled());
}

TEST_F(Autostart, EntryNamingAMovedProgramStillCounts) {
  fs::create_directories(entry().parent_path());
  std::ofstream(entry()) << "[Desktop Entry]\nType=Application\nName=Velmo\nExec=\"/gone/velmo\"\n";
  // Enabled checks for the entry, not for the program it names.
  EXPECT_TRUE(autostart::Enabled());
}

TEST_F(Autostart, FollowsTheConfigurationHome) {
  ::unsetenv("XDG_CONFIG_HOME");
  // With XDG_CONFIG_HOME unset, the entry goes under root()/.config.
  ASSERT_FALSE(autostart::Set(true));
  EXPECT_TRUE(fs::exists(root() / ".config" / "autostart" / "velmo.desktop"));

  // A relative XDG_CONFIG_HOME is invalid and ignored.
  ::setenv("XDG_CONFIG_HOME", "relative/xdg", 1);
  // Enabled and Set(false) therefore still use the entry under .config.
  EXPECT_TRUE(autostart::Enabled());
  EXPECT_FALSE(autostart::Set(false));
  EXPECT_FALSE(fs::exists(root() / ".config" / "autostart" / "velmo.desktop"));
}

TEST_F(Autostart, FolderThatCannotBeMadeIsAnError) {
  std::ofstream(root() / "file") << "x";
  ::setenv("XDG_CONFIG_HOME", (root() / "file" / "xdg").c_str(), 1);
  // XDG_CONFIG_HOME lies under a regular file, so the folder cannot be made, Set(true) returns an
  // error and nothing is enabled.
  EXPECT_TRUE(autostart::Set(true));
  EXPECT_FALSE(autostart::Enabled());
}

TEST(DesktopEntry, ExecLineQuotesThePath) {
  struct Case {
    const char* exe;
    const char* exec;
  } cases[] = {
      {"/usr/bin/velmo", R"(Exec="/usr/bin/velmo")"},
      {"/home/u/my apps/velmo", R"(Exec="/home/u/my apps/velmo")"},
      {"/home/u/$HOME/velmo", R"(Exec="/home/u/\\$HOME/velmo")"},
      {"/home/u/a\"b/velmo", R"(Exec="/home/u/a\\"b/velmo")"},
      {"/home/u/a`b/velmo", R"(Exec="/home/u/a\\`b/velmo")"},
      {"/home/u/a\\b/velmo", R"(Exec="/home/u/a\\\\b/velmo")"},
      {"/home/u/100%/velmo", R"(Exec="/home/u/100%%/velmo")"},
  };
  for (const auto& c : cases) {
    auto text = autostart::desktopEntry(c.exe);
    ASSERT_TRUE(text) << c.exe;
    EXPECT_NE(text->find(std::string("\n") + c.exec + "\n"), std::string::npos) << *text;
  }
  // A newline would start another key, so a path containing one yields no entry.
  EXPECT_FALSE(autostart::desktopEntry("/home/u/evil\nExec=/bin/rm"));
}

// A real desktop-entry reader (GLib's, through gio) launches the entry, and the program it
// starts must be exactly ours, however awkward its path.
TEST(DesktopEntry, GioLaunchesTheNamedProgram) {
  if (!fs::exists("/usr/bin/gio")) GTEST_SKIP() << "gio is not installed";
  std::string pattern = (fs::temp_directory_path() / "velmo-entry-XXXXXX").string();
  ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
  fs::path root = pattern;
  // A folder name with $, double and single quotes, a backslash and spaces tests every escape at
  // once.
  fs::path exe = root / "my $apps \"q\" back\\slash 'x'" / "velmo";
  fs::create_directories(exe.parent_path());
  fs::path ran = root / "ran";
  // The script writes its $0 into ran; printf '%s' adds no newline, so the file can be compared
  // exactly.
  std::ofstream(exe) << "#!/bin/sh\nprintf '%s' \"$0\" > '" << ran.string() << "'\n";
  fs::permissions(exe, fs::perms::owner_all);

  auto text = autostart::desktopEntry(exe);
  ASSERT_TRUE(text);
  fs::path file = root / "velmo.desktop";
  std::ofstream(file) << *text;
  ASSERT_EQ(run({"gio", "launch", file.string()}), 0) << *text;

  // gio returns once the program is spawned; wait for it to write.
  for (int i = 0; i < 100 && readFile(ran).empty(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  // $0 is the path the launcher ran, so it must equal exe exactly.
  EXPECT_EQ(readFile(ran), exe.string()) << *text;
  fs::remove_all(root);
}

}  // namespace
