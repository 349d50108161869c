/*
 * Exercises the configuration code: Load, Save, decode, encode and the unattended helpers, against
 * a config.json inside the private folder that TempHome sets up for each test. The helpers read
 * and write raw bytes, so the tests can compare Save's output with an exact expected text. Load is
 * expected never to fail: anything it can't use falls back to the built-in signal URL and the host
 * name, while valid keys are kept one by one. Save must replace the file whole, with modes 0600
 * for the file and 0700 for its folder, and must report failures with a message prefix that says
 * which step failed.
 */
#include "config/config.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "config/codec.hpp"
#include "config/dir.hpp"
#include "config/hostname.hpp"
#include "config/temp_home.hpp"

namespace velmo::config {
namespace {

namespace fs = std::filesystem;

// Reads raw bytes so results can be compared exactly; a missing file yields an empty string, since
// the stream fails on its first read.
std::string readAll(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Creates any missing parent folders first, so a test can plant a file before Load or Save has
// made the configuration folder.
void writeAll(const fs::path& p, std::string_view text) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << text;
}

// The name Load is expected to choose when the file gives none: the host name, or "velmo-host"
// when hostName returns an empty string.
std::string defaultName() {
  std::string h = hostName();
  return h.empty() ? "velmo-host" : h;
}

// The exact bytes Save writes for a record with unattended settings.
std::string writtenForm(std::string_view enabled) {
  // Both round-trip tests compare Save's output with this text, so its two-space indentation, key
  // order and missing final newline are exactly what Save must produce.
  return "{\n"
         "  \"signal_url\": \"" + std::string(BuiltinSignalURL()) + "\",\n"
         "  \"name\": \"Бухгалтерия — ПК 3\",\n"
         "  \"unattended\": {\n"
         "    \"enabled\": " + std::string(enabled) + ",\n"
         "    \"policy\": {\n"
         "      \"salt\": \"AAECAwQFBgcICQoLDA0ODw==\",\n"
         "      \"verifier\": \"/h0U+GRyjadVTitD9b4ZhBLLfEsF6I0CFFCEjE0WTsc=\",\n"
         "      \"control\": true,\n"
         "      \"clipboard\": false\n"
         "    }\n"
         "  }\n"
         "}";
}

class ConfigFile : public test::TempHome {
 protected:
  // Every ConfigFile test works on config.json inside configDir, where config::Dir points while
  // the test runs.
  fs::path file() const { return configDir() / "config.json"; }
};

TEST_F(ConfigFile, RoundTripKeepsTheWrittenFormByteForByte) {
  writeAll(file(), writtenForm("true"));
  Config c = Load();
  EXPECT_EQ(c.Name, "Бухгалтерия — ПК 3");
  ASSERT_TRUE(c.Unattended);
  EXPECT_TRUE(c.Unattended->Enabled);
  EXPECT_EQ(c.Unattended->Policy.Salt.size(), 16u);
  EXPECT_EQ(c.Unattended->Policy.Verifier.size(), 32u);
  EXPECT_TRUE(c.Unattended->Policy.Control);
  EXPECT_FALSE(c.Unattended->Policy.Clipboard);
  ASSERT_TRUE(c.ActiveUnattended());
  EXPECT_EQ(*c.ActiveUnattended(), c.Unattended->Policy);

  // Removing the file first proves that Save's bytes come from the Config in memory and not from
  // the file that was loaded.
  fs::remove(file());
  ASSERT_TRUE(Save(c));
  EXPECT_EQ(readAll(file()), writtenForm("true"));
}

TEST_F(ConfigFile, DisabledUnattendedIsKeptButNotActive) {
  writeAll(file(), writtenForm("false"));
  Config c = Load();
  ASSERT_TRUE(c.Unattended);
  EXPECT_FALSE(c.Unattended->Enabled);
  EXPECT_FALSE(c.ActiveUnattended());
  ASSERT_TRUE(Save(c));
  EXPECT_EQ(readAll(file()), writtenForm("false"));
}

TEST_F(ConfigFile, LoadTakesWhatItCanAndNeverFails) {
  struct Case {
    const char* name;
    std::string file;        // empty: no file at all
    std::string wantName;    // empty: the default name
    bool wantUnattended;
  } cases[] = {
      {"missing file", "", "", false},
      {"not JSON", "name = Lab", "", false},
      {"JSON but not an object", R"(["Lab"])", "", false},
      {"truncated", R"({"name": "Lab")", "", false},
      {"another server", R"({"signal_url": "wss://elsewhere.example/ws", "name": "Lab"})", "Lab", false},
      {"empty name", R"({"name": ""})", "", false},
      {"null unattended", R"({"name": "Lab", "unattended": null})", "Lab", false},
      {"wrong types skip only their key", R"({"signal_url": 1, "name": 42, "unattended": {"enabled": true}})", "",
       true},
  };
  // Each case starts with no file, and an empty file field writes none. In the last case the
  // wrongly typed signal_url and name fall back to their defaults, but the unattended object is
  // still taken.
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    fs::remove(file());
    if (!tc.file.empty()) writeAll(file(), tc.file);
    Config c = Load();
    // Every case expects the built-in URL, including "another server", whose file names a
    // different one.
    EXPECT_EQ(c.SignalURL, BuiltinSignalURL());
    EXPECT_EQ(c.Name, tc.wantName.empty() ? defaultName() : tc.wantName);
    EXPECT_EQ(c.Unattended.has_value(), tc.wantUnattended);
  }
}

// decode reads the text directly, with no file. Here "enabled": "yes" reads as false, salt 7 and a
// non-Base64 verifier both leave empty byte vectors, and control true is still kept.
TEST(ConfigDecode, AWrongTypeInsideThePolicyLosesOnlyThatField) {
  Config c = decode(R"({
    "name": "Lab",
    "unattended": {"enabled": "yes", "policy": {
      "salt": 7, "verifier": "not base64!", "control": true, "clipboard": "no"}}})");
  EXPECT_EQ(c.Name, "Lab");
  ASSERT_TRUE(c.Unattended);
  EXPECT_FALSE(c.Unattended->Enabled);
  EXPECT_TRUE(c.Unattended->Policy.Salt.empty());
  EXPECT_TRUE(c.Unattended->Policy.Verifier.empty());
  EXPECT_TRUE(c.Unattended->Policy.Control);
  EXPECT_FALSE(c.Unattended->Policy.Clipboard);
}

TEST(ConfigEncode, MissingBytesAreNullAndNoUnattendedMeansNoKey) {
  // Only the quote characters get escaped as \"; the <, > and & characters are written unchanged.
  Config plain{.SignalURL = "wss://x/ws", .Name = "a<b>&\"c\""};
  EXPECT_EQ(encode(plain), "{\n  \"signal_url\": \"wss://x/ws\",\n  \"name\": \"a<b>&\\\"c\\\"\"\n}");

  Config empty = plain;
  empty.Unattended = Unattended{.Enabled = true, .Policy = {}};
  // A default Policy has no salt or verifier bytes, and encode writes each of them as JSON null
  // instead of an empty string.
  EXPECT_NE(encode(empty).find("\"salt\": null,\n      \"verifier\": null,"), std::string::npos) << encode(empty);
}

TEST_F(ConfigFile, NonJSONFileIsReplacedByTheNextSave) {
  // The garbage starts with byte 0x01. Load falls back to defaults, and the next Save overwrites
  // the file instead of refusing.
  writeAll(file(), "\x01garbage");
  Config c = Load();
  c.Name = "Lab";
  ASSERT_TRUE(Save(c));
  Config again = Load();
  EXPECT_EQ(again.Name, "Lab");
  EXPECT_EQ(again, c);
}

TEST_F(ConfigFile, SaveIsPrivateAndLeavesNoTemporaryFiles) {
  Config c = Load();
  mode_t old = ::umask(0);  // modes are exact, whatever the umask
  ASSERT_TRUE(Save(c));
  // The second Save replaces an existing file, which is where a leftover temporary file could
  // appear.
  ASSERT_TRUE(Save(c));
  ::umask(old);
  struct stat st{};
  ASSERT_EQ(::stat(file().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);  // holds the unattended verifier
  // Nobody else may replace the file in its folder.
  ASSERT_EQ(::stat(configDir().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  std::vector<std::string> names;
  // Only config.json may remain, so neither Save left a temporary file behind.
  for (const auto& e : fs::directory_iterator(configDir())) names.push_back(e.path().filename().string());
  EXPECT_EQ(names, std::vector<std::string>{"config.json"});
}

TEST_F(ConfigFile, FailedSaveReportsAndKeepsThePreviousFile) {
  writeAll(file(), writtenForm("true"));
  Config c = Load();
  fs::remove(file());
  fs::create_directory(file());  // the final rename cannot replace a folder
  // The folder at the file's path makes the write step fail. Its message must start with "config:
  // write ", and the folder must be left as it was.
  auto st = Save(c);
  ASSERT_FALSE(st);
  EXPECT_TRUE(st.error().message.starts_with("config: write ")) << st.error().message;
  EXPECT_TRUE(fs::is_directory(file()));
  // One entry, the folder itself, so the failed Save left no temporary file next to it.
  EXPECT_EQ(std::distance(fs::directory_iterator(configDir()), fs::directory_iterator()), 1);

  fs::remove(file());
  // XDG_CONFIG_HOME is pointed at a plain file, so the velmo folder can't be created under it and
  // Save must fail with "config: create ". TearDown later restores the variable.
  writeAll(configDir().parent_path() / "blocker", "");
  ::setenv("XDG_CONFIG_HOME", (configDir().parent_path() / "blocker").c_str(), 1);
  auto blocked = Save(c);
  ASSERT_FALSE(blocked);
  EXPECT_TRUE(blocked.error().message.starts_with("config: create ")) << blocked.error().message;
}

TEST_F(ConfigFile, UnattendedSettingsFromPasswordToFile) {
  Config c = Load();
  // SetUnattended makes a fresh 16-byte salt and a verifier for the password. The check recomputes
  // the verifier with access::Verifier, using the same salt.
  ASSERT_TRUE(c.SetUnattended("пароль", /*control=*/false, /*clipboard=*/true));
  auto active = c.ActiveUnattended();
  ASSERT_TRUE(active);
  EXPECT_EQ(active->Salt.size(), 16u);
  EXPECT_EQ(active->Verifier, access::Verifier("пароль", active->Salt).value());
  EXPECT_FALSE(active->Control);
  EXPECT_TRUE(active->Clipboard);
  ASSERT_TRUE(Save(c));

  // The settings page changes only the permissions when no new password is typed.
  Config loaded = Load();
  ASSERT_TRUE(loaded.Unattended);
  // Only the permission flags change here; the salt and verifier must come through the save and
  // the reload unchanged.
  loaded.Unattended->Policy.Control = true;
  loaded.Unattended->Policy.Clipboard = false;
  ASSERT_TRUE(Save(loaded));
  Config again = Load();
  ASSERT_TRUE(again.ActiveUnattended());
  EXPECT_EQ(again.ActiveUnattended()->Salt, active->Salt);
  EXPECT_EQ(again.ActiveUnattended()->Verifier, active->Verifier);
  EXPECT_TRUE(again.ActiveUnattended()->Control);
  EXPECT_FALSE(again.ActiveUnattended()->Clipboard);

  // A file with enabled false is kept on load, but DisableUnattended removes the whole block, so
  // the saved text has no "unattended" key at all.
  again.DisableUnattended();
  EXPECT_FALSE(again.ActiveUnattended());
  ASSERT_TRUE(Save(again));
  EXPECT_EQ(readAll(file()).find("unattended"), std::string::npos);
}

}  // namespace
}  // namespace velmo::config
