/*
 * Looks up each setter at run time through systemFunction, so an entry point missing on an older
 * system is skipped instead of stopping the program from loading. The first setter that reports
 * success ends the chain. The oldest call's result is not checked.
 */
#include <windows.h>

#include "platform/dpi.hpp"
#include "platform/system_library.hpp"

namespace velmo::platform {
namespace {

using SetContextFn = BOOL(WINAPI*)(HANDLE);
using SetAwarenessFn = HRESULT(WINAPI*)(int);
using SetAwareFn = BOOL(WINAPI*)();

// DPI_AWARENESS_CONTEXT_PER_MONITOR_AWARE_V2 and PROCESS_PER_MONITOR_DPI_AWARE.
const HANDLE kPerMonitorAwareV2 = reinterpret_cast<HANDLE>(static_cast<INT_PTR>(-4));
constexpr int kProcessPerMonitorAware = 2;

}  // namespace

void InitDPI() {
  // Newest interface first; each older one is a fallback for older systems.
  if (auto set = reinterpret_cast<SetContextFn>(systemFunction(L"user32.dll", "SetProcessDpiAwarenessContext"))) {
    if (set(kPerMonitorAwareV2) != 0) return;
  }
  if (auto set = reinterpret_cast<SetAwarenessFn>(systemFunction(L"shcore.dll", "SetProcessDpiAwareness"))) {
    if (set(kProcessPerMonitorAware) == S_OK) return;
  }
  if (auto set = reinterpret_cast<SetAwareFn>(systemFunction(L"user32.dll", "SetProcessDPIAware"))) set();
}

}  // namespace velmo::platform
