#pragma once
// Whether a Windows test program runs under Wine, for the few checks of behaviour that
// Windows has and Wine does not.

#include <windows.h>

namespace velmo::test {

inline bool runningOnWine() {
  HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
  return ntdll != nullptr && GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

}  // namespace velmo::test
