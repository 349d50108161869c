// A failing X request must not end the process: under an ErrorTrap its error is caught and
// reported; without one it goes to whatever handler the program had before.

#include <gtest/gtest.h>
#include <stdlib.h>

#include "platform/x11.hpp"
#include "support/xvfb.hpp"

namespace velmo::platform::x11 {
namespace {

int earlierHandlerCalls = 0;
int earlierHandler(::Display*, XErrorEvent*) {
  ++earlierHandlerCalls;
  return 0;
}

TEST(X11ErrorTrap, CatchesErrorsOfItsThreadAndConnectionOnly) {
  test::Xvfb server(320, 240);
  if (!server.ok()) GTEST_SKIP() << server.error();
  setenv("DISPLAY", server.display().c_str(), 1);

  XSetErrorHandler(&earlierHandler);  // the program's own handler, installed before ours
  Connection a = open();
  Connection b = open();
  ASSERT_TRUE(a);
  ASSERT_TRUE(b);
  const Window bogus = 0x7FFFFF;

  {
    ErrorTrap trap(a.get());
    XMapWindow(a.get(), bogus);
    EXPECT_EQ(trap.sync(), BadWindow);
    XUnmapWindow(a.get(), bogus);
    EXPECT_EQ(trap.sync(), BadWindow) << "the first error is kept";
  }
  EXPECT_EQ(earlierHandlerCalls, 0);

  {
    ErrorTrap trap(a.get());  // a trap on another connection does not catch b's errors
    XMapWindow(b.get(), bogus);
    XSync(b.get(), False);
    EXPECT_EQ(trap.sync(), 0);
  }
  EXPECT_EQ(earlierHandlerCalls, 1);

  {
    ErrorTrap trap(a.get());
    XSync(a.get(), False);
    EXPECT_EQ(trap.sync(), 0) << "no request failed";
  }
  XMapWindow(a.get(), bogus);  // no trap any more
  XSync(a.get(), False);
  EXPECT_EQ(earlierHandlerCalls, 2);
}

}  // namespace
}  // namespace velmo::platform::x11
