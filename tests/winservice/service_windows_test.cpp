// The service's registration with Wine's service control manager: the command line it is
// given splits back into the program and its arguments by the system's own rules. Starting
// the service, and what it does in the console user's session, is not run here.
#include <windows.h>
#include <shellapi.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "winservice/service.hpp"

namespace velmo::winservice {
namespace {

// The registered command line, split by CommandLineToArgvW.
std::vector<std::wstring> registeredArguments() {
  std::vector<std::wstring> args;
  SC_HANDLE manager = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT);
  SC_HANDLE service = manager ? OpenServiceW(manager, L"VelmoHost", SERVICE_QUERY_CONFIG) : nullptr;
  DWORD needed = 0;
  if (service) QueryServiceConfigW(service, nullptr, 0, &needed);
  std::vector<std::uint8_t> buffer(needed);
  auto* config = reinterpret_cast<QUERY_SERVICE_CONFIGW*>(buffer.data());
  if (service && needed && QueryServiceConfigW(service, config, needed, &needed)) {
    int count = 0;
    if (LPWSTR* argv = CommandLineToArgvW(config->lpBinaryPathName, &count)) {
      args.assign(argv, argv + count);
      LocalFree(argv);
    }
    EXPECT_EQ(config->dwStartType, static_cast<DWORD>(SERVICE_AUTO_START));
    EXPECT_EQ(config->dwServiceType, static_cast<DWORD>(SERVICE_WIN32_OWN_PROCESS));
  }
  if (service) CloseServiceHandle(service);
  if (manager) CloseServiceHandle(manager);
  return args;
}

TEST(ServiceOnWindows, RegistersACommandLineThatSplitsBackIntoItsArguments) {
  Uninstall();  // a leftover of an earlier run
  const std::filesystem::path exe = L"C:\\Program Files\\Velmo App\\velmo.exe";
  const std::vector<std::string> args = {"--service", "run", "with space", "say \"hi\"", "C:\\dir with space\\",
                                         "", "trailing\\\\", "юникод"};
  Failure installed = Install(exe, args);
  ASSERT_FALSE(installed) << *installed;
  EXPECT_EQ(registeredArguments(),
            (std::vector<std::wstring>{exe.wstring(), L"--service", L"run", L"with space", L"say \"hi\"",
                                       L"C:\\dir with space\\", L"", L"trailing\\\\", L"юникод"}));
  EXPECT_EQ(Status().word, "остановлена");

  Failure again = Install(L"C:\\other.exe", {});
  ASSERT_TRUE(again);
  EXPECT_NE(again->find("уже установлена"), std::string::npos) << *again;
  EXPECT_EQ(registeredArguments().at(0), exe.wstring()) << "a refused install changes nothing";

  EXPECT_FALSE(Uninstall());
  EXPECT_EQ(Status().word, kNotInstalled);
  Failure missing = Uninstall();
  ASSERT_TRUE(missing);
  EXPECT_NE(missing->find("не установлена"), std::string::npos) << *missing;
}

}  // namespace
}  // namespace velmo::winservice
