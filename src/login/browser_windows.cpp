// rundll32 url.dll,FileProtocolHandler URL: the shell's handler for the URL's scheme.

#include <windows.h>

#include <string>
#include <vector>

#include "login/browser.hpp"

namespace velmo::login {

util::Status openBrowser(const std::string& url) {
  int length = MultiByteToWideChar(CP_UTF8, 0, url.c_str(), -1, nullptr, 0);
  std::wstring wideURL(length > 0 ? length - 1 : 0, L'\0');
  if (length > 0) MultiByteToWideChar(CP_UTF8, 0, url.c_str(), -1, wideURL.data(), length);
  // The URL is quoted so its "&" and blanks reach rundll32 as one argument.
  std::wstring commandLine = L"rundll32 url.dll,FileProtocolHandler \"" + wideURL + L"\"";
  std::vector<wchar_t> writable(commandLine.begin(), commandLine.end());
  writable.push_back(L'\0');
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  if (!CreateProcessW(nullptr, writable.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &process))
    return util::fail("rundll32: код " + std::to_string(GetLastError()));
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  return {};
}

}  // namespace velmo::login
