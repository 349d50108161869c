// A program built for the windowed subsystem has no console; the service commands print to
// the console of the command prompt that started them.

#include <windows.h>

#include <cstdio>
#include <cstdlib>

#include "platform/system_library.hpp"
#include "servicecmd/console.hpp"

namespace velmo::servicecmd {
namespace {

using AttachConsoleFn = BOOL(WINAPI*)(DWORD);

UINT previousCodePage = 0;

void restoreCodePage() { SetConsoleOutputCP(previousCodePage); }

}  // namespace

void attachConsole() {
  auto attach = reinterpret_cast<AttachConsoleFn>(platform::systemFunction(L"kernel32.dll", "AttachConsole"));
  if (attach == nullptr || !attach(ATTACH_PARENT_PROCESS)) return;

  // Opened once first: when that fails the previous streams stay as they are.
  HANDLE console = CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                               OPEN_EXISTING, 0, nullptr);
  if (console == INVALID_HANDLE_VALUE) return;
  SetStdHandle(STD_OUTPUT_HANDLE, console);
  SetStdHandle(STD_ERROR_HANDLE, console);
  // The C runtime's streams (and std::cout over them) write to the console from now on.
  std::fflush(stdout);
  std::fflush(stderr);
  _wfreopen(L"CONOUT$", L"w", stdout);
  _wfreopen(L"CONOUT$", L"w", stderr);

  // Our texts are UTF-8; the parent's console gets its own code page back when we end.
  previousCodePage = GetConsoleOutputCP();
  if (previousCodePage != CP_UTF8 && SetConsoleOutputCP(CP_UTF8)) std::atexit(restoreCodePage);
}

}  // namespace velmo::servicecmd
