// The program finds its own file, as the service and the autostart entry need it.

#include <gtest/gtest.h>

#include "platform/executable.hpp"

namespace velmo::platform {
namespace {

TEST(ExecutablePath, IsThisTestBinary) {
  std::error_code ec;
  auto exe = ExecutablePath(ec);
  ASSERT_FALSE(ec) << ec.message();
  EXPECT_TRUE(exe.is_absolute());
  EXPECT_EQ(exe.filename(), "platform_test");
  EXPECT_TRUE(std::filesystem::is_regular_file(exe));
}

}  // namespace
}  // namespace velmo::platform
