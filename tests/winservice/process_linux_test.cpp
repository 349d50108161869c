#include <gtest/gtest.h>

#include "winservice/process_linux.hpp"

using velmo::winservice::runProgram;

namespace {

TEST(RunProgram, PassesArgumentsLiterallyWithoutAShell) {
  auto run = runProgram({"printf", "%s|", "a b", "$(id)", ";", "*", "'q'"});
  ASSERT_TRUE(run) << run.error().message;
  EXPECT_EQ(run->exitCode, 0);
  EXPECT_EQ(run->out, "a b|$(id)|;|*|'q'|");
  EXPECT_EQ(run->err, "");
}

TEST(RunProgram, KeepsBothStreamsApartAndReportsTheExitCode) {
  // More than a pipe holds on each stream, so reading only one of them at a time would hang.
  auto run = runProgram({"sh", "-c", "head -c 300000 /dev/zero; head -c 200000 /dev/zero >&2; exit 3"});
  ASSERT_TRUE(run) << run.error().message;
  EXPECT_EQ(run->exitCode, 3);
  EXPECT_EQ(run->out.size(), 300000u);
  EXPECT_EQ(run->err.size(), 200000u);

  run = runProgram({"sh", "-c", "kill -TERM $$"});
  ASSERT_TRUE(run);
  EXPECT_EQ(run->exitCode, 128 + 15);
}

TEST(RunProgram, ReadsNothingFromOurInput) {
  auto run = runProgram({"cat"});  // would block forever on an inherited terminal
  ASSERT_TRUE(run);
  EXPECT_EQ(run->out, "");
}

TEST(RunProgram, MissingProgramIsAnError) {
  auto run = runProgram({"velmo-no-such-program"});
  ASSERT_FALSE(run);
  EXPECT_EQ(run.error().message, "velmo-no-such-program: No such file or directory");
}

}  // namespace
