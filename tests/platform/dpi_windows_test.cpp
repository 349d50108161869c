#include <windows.h>

#include <gtest/gtest.h>

#include "platform/dpi.hpp"

namespace velmo::platform {
namespace {

DPI_AWARENESS awareness() { return GetAwarenessFromDpiAwarenessContext(GetThreadDpiAwarenessContext()); }

// The first call settles the process as per-monitor aware through the newest interface; a
// second call, which every interface now refuses, must not fall back to a weaker setting.
TEST(InitDPI, SettlesPerMonitorAwarenessAndKeepsIt) {
  InitDPI();
  EXPECT_EQ(awareness(), DPI_AWARENESS_PER_MONITOR_AWARE);
  SetLastError(0);
  EXPECT_FALSE(SetProcessDpiAwarenessContext(DPI_AWARENESS_CONTEXT_UNAWARE)) << "awareness was not settled";
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
  InitDPI();
  EXPECT_EQ(awareness(), DPI_AWARENESS_PER_MONITOR_AWARE);
}

}  // namespace
}  // namespace velmo::platform
