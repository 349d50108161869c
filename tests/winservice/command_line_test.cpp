// The Windows command line of the installed service, checked here because the rules are
// plain text handling.

#include <gtest/gtest.h>

#include "winservice/command_line.hpp"

using velmo::winservice::commandLine;

namespace {

TEST(WindowsCommandLine, QuotesOnlyWhatNeedsIt) {
  struct Case {
    std::string exe;
    std::string line;
  } cases[] = {
      {R"(C:\Velmo\velmo.exe)", R"(C:\Velmo\velmo.exe --service run)"},
      {R"(C:\Program Files\Velmo\velmo.exe)", R"("C:\Program Files\Velmo\velmo.exe" --service run)"},
      {"C:\\Tab\there\\velmo.exe", "\"C:\\Tab\there\\velmo.exe\" --service run"},
      // Trailing backslashes are doubled so the closing quote stays a quote.
      {R"(C:\my dir\)", R"("C:\my dir\\" --service run)"},
      {R"(say "hi")", R"("say \"hi\"" --service run)"},
      {R"(a\"b)", R"(a\\\"b --service run)"},
      {"", R"("" --service run)"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(commandLine(std::string_view(c.exe), {std::string("--service"), std::string("run")}), c.line) << c.exe;
  }
  EXPECT_EQ(commandLine(std::wstring_view(L"C:\\A B\\v.exe"), {std::wstring(L"--service"), std::wstring(L"run")}),
            L"\"C:\\A B\\v.exe\" --service run");
}

}  // namespace
