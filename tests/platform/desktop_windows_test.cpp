/*
 * Checks DesktopBinder, which switches the calling thread onto another desktop (named Default
 * here) and restores it. Each test runs on a new thread, so no binding leaks into the runner's
 * thread. A first Rebind reports a change; a repeat reports none and keeps the same handle. Close
 * or destruction puts the original desktop back and closes the bound handle, and a moved-from
 * binder releases nothing.
 */
#include <windows.h>

#include <gtest/gtest.h>

#include <thread>

#include "platform/desktop.hpp"

namespace velmo::platform {
namespace {

HDESK threadDesktop() { return GetThreadDesktop(GetCurrentThreadId()); }

// GetUserObjectInformationW fails on a closed handle, so success means the handle is still open.
bool isOpen(HDESK desk) {
  wchar_t name[64];
  DWORD needed = 0;
  return GetUserObjectInformationW(desk, UOI_NAME, name, sizeof(name), &needed) != 0;
}

// Each binding runs on a fresh thread, as each session's capture and input threads do.
TEST(DesktopBinder, BindsTheThreadAndGivesBothTheDesktopAndTheHandleBack) {
  std::thread([] {
    HDESK original = threadDesktop();
    ASSERT_NE(original, nullptr);
    DesktopBinder binder;
    Binding first = binder.Rebind();
    EXPECT_TRUE(first.changed);
    EXPECT_EQ(first.name, "Default");
    HDESK bound = threadDesktop();
    EXPECT_NE(bound, original);
    Binding again = binder.Rebind();
    EXPECT_FALSE(again.changed);
    EXPECT_EQ(again.name, "Default");
    EXPECT_EQ(threadDesktop(), bound);

    binder.Close();
    EXPECT_EQ(threadDesktop(), original);
    EXPECT_FALSE(isOpen(bound)) << "the bound desktop's handle was left open";
    EXPECT_TRUE(isOpen(original));
  }).join();
}

TEST(DesktopBinder, ClosesOnDestructionAndAMovedBinderKeepsTheThreadsDesktop) {
  std::thread([] {
    HDESK original = threadDesktop();
    HDESK bound = nullptr;
    {
      DesktopBinder first;
      ASSERT_TRUE(first.Rebind().changed);
      bound = threadDesktop();
      DesktopBinder second = std::move(first);
      first.Close();  // moved from: nothing to release
      EXPECT_TRUE(isOpen(bound));
    }
    EXPECT_EQ(threadDesktop(), original);
    EXPECT_FALSE(isOpen(bound));
  }).join();
}

}  // namespace
}  // namespace velmo::platform
