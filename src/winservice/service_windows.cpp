// The service "VelmoHost" in the Windows service control manager, and the runner that the
// manager's dispatcher drives. Every operation opens the manager with full access, so each
// needs administrator rights.

#include <windows.h>
#include <tlhelp32.h>

#include <chrono>
#include <memory>
#include <string>
#include <string_view>
#include <thread>

#include "winservice/command_line.hpp"
#include "winservice/service.hpp"

namespace velmo::winservice {
namespace {

constexpr wchar_t kWideName[] = L"VelmoHost";
constexpr wchar_t kWideDisplayName[] = L"Velmo Remote Desktop Host";
constexpr auto kStopLimit = std::chrono::seconds(5);

std::wstring widen(std::string_view text) {
  if (text.empty()) return {};
  int n = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring out(static_cast<std::size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), n);
  return out;
}

std::string narrow(std::wstring_view text) {
  if (text.empty()) return {};
  int n = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<std::size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), n, nullptr, nullptr);
  return out;
}

// The system's own text for an error code, in the user's language, without the line break.
std::string errorText(DWORD code) {
  wchar_t* buffer = nullptr;
  DWORD n = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                           nullptr, code, 0, reinterpret_cast<LPWSTR>(&buffer), 0, nullptr);
  if (n == 0 || buffer == nullptr) return "ошибка Windows " + std::to_string(code);
  std::wstring text(buffer, n);
  LocalFree(buffer);
  while (!text.empty() && (text.back() == L'\r' || text.back() == L'\n' || text.back() == L' ')) text.pop_back();
  return narrow(text);
}

std::string lastError() { return errorText(GetLastError()); }

std::string notInstalled(DWORD code) { return "служба не установлена: " + errorText(code); }

// A handle of the service control manager or of a service, closed on every way out.
class ScHandle {
 public:
  explicit ScHandle(SC_HANDLE handle) : handle_(handle) {}
  ~ScHandle() {
    if (handle_ != nullptr) CloseServiceHandle(handle_);
  }
  ScHandle(const ScHandle&) = delete;
  ScHandle& operator=(const ScHandle&) = delete;

  SC_HANDLE get() const { return handle_; }
  explicit operator bool() const { return handle_ != nullptr; }

 private:
  SC_HANDLE handle_;
};

ScHandle openManager() { return ScHandle(OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS)); }

ScHandle openService(const ScHandle& manager) {
  return ScHandle(OpenServiceW(manager.get(), kWideName, SERVICE_ALL_ACCESS));
}

// Opens the manager and the service, and hands the service to act.
template <class Act>
Failure withService(Act act) {
  ScHandle manager = openManager();
  if (!manager) return lastError();
  ScHandle service = openService(manager);
  if (!service) return notInstalled(GetLastError());
  return act(service.get());
}

class KernelHandle {
 public:
  explicit KernelHandle(HANDLE handle) : handle_(handle) {}
  ~KernelHandle() {
    if (valid()) CloseHandle(handle_);
  }
  KernelHandle(const KernelHandle&) = delete;
  KernelHandle& operator=(const KernelHandle&) = delete;

  HANDLE get() const { return handle_; }
  bool valid() const { return handle_ != nullptr && handle_ != INVALID_HANDLE_VALUE; }

 private:
  HANDLE handle_;
};

// The process list entry of pid; false when pid is not running.
bool findProcess(const KernelHandle& snapshot, DWORD pid, PROCESSENTRY32W& entry) {
  entry = {};
  entry.dwSize = sizeof entry;
  for (BOOL more = Process32FirstW(snapshot.get(), &entry); more; more = Process32NextW(snapshot.get(), &entry)) {
    if (entry.th32ProcessID == pid) return true;
  }
  return false;
}

// What the dispatcher's entry point works with. The entry point takes no context of its own,
// and the control handler may be called until the process ends, so this lives as long as the
// process.
struct Runner {
  explicit Runner(WorkFunction w) : work(std::move(w)) {}

  WorkFunction work;
  util::Chan<DWORD> controls{16};  // stop, shutdown and interrogate requests, and kWorkDone
  SERVICE_STATUS_HANDLE statusHandle = nullptr;
  SERVICE_STATUS status{};
};

Runner* runner = nullptr;

// Not a control code of the system: the work function has returned.
constexpr DWORD kWorkDone = 0xFFFFFFFF;

void report(Runner& r, DWORD state, DWORD accepted, DWORD waitHintMs) {
  r.status.dwServiceType = SERVICE_WIN32_OWN_PROCESS;
  r.status.dwCurrentState = state;
  r.status.dwControlsAccepted = accepted;
  r.status.dwWin32ExitCode = NO_ERROR;
  r.status.dwServiceSpecificExitCode = 0;
  r.status.dwCheckPoint = waitHintMs == 0 ? 0 : r.status.dwCheckPoint + 1;
  r.status.dwWaitHint = waitHintMs;
  SetServiceStatus(r.statusHandle, &r.status);
}

DWORD WINAPI controlHandler(DWORD control, DWORD, LPVOID, LPVOID context) {
  auto* r = static_cast<Runner*>(context);
  switch (control) {
    case SERVICE_CONTROL_STOP:
    case SERVICE_CONTROL_SHUTDOWN:
    case SERVICE_CONTROL_INTERROGATE:
      r->controls.trySend(control);  // never block the dispatcher
      return NO_ERROR;
    default:
      return ERROR_CALL_NOT_IMPLEMENTED;
  }
}

// Runs the work function on a task of its own and answers the manager's requests until the
// work ends or a stop has been handled.
void execute(Runner& r) {
  report(r, SERVICE_START_PENDING, 0, 3000);

  auto stop = std::make_shared<StopQueue>(1);
  auto done = std::make_shared<util::Chan<std::monostate>>(1);
  // Detached: a work function that ignores the stop request must not hold the service past
  // its stop limit; the process ends around it.
  std::thread([work = r.work, stop, done, &controls = r.controls] {
    work(*stop);
    done->close();
    controls.trySend(kWorkDone);  // wakes the wait below; done->closed() is checked after every wake anyway
  }).detach();

  report(r, SERVICE_RUNNING, SERVICE_ACCEPT_STOP | SERVICE_ACCEPT_SHUTDOWN, 0);

  for (;;) {
    auto request = r.controls.recv();
    if (done->closed()) return;
    if (!request) continue;
    switch (*request.value) {
      case SERVICE_CONTROL_STOP:
      case SERVICE_CONTROL_SHUTDOWN: {
        report(r, SERVICE_STOP_PENDING, 0, static_cast<DWORD>(std::chrono::milliseconds(kStopLimit).count()));
        stop->close();
        const auto deadline = std::chrono::steady_clock::now() + kStopLimit;
        while (!done->closed()) {
          auto next = r.controls.recvUntil(deadline);
          if (next.status == util::RecvStatus::timeout) break;
          if (next && *next.value == SERVICE_CONTROL_INTERROGATE) SetServiceStatus(r.statusHandle, &r.status);
        }
        return;
      }
      case SERVICE_CONTROL_INTERROGATE:
        SetServiceStatus(r.statusHandle, &r.status);
        break;
      default:
        break;
    }
  }
}

void WINAPI serviceEntry(DWORD, LPWSTR*) {
  Runner& r = *runner;
  r.statusHandle = RegisterServiceCtrlHandlerExW(kWideName, controlHandler, &r);
  if (r.statusHandle == nullptr) return;
  execute(r);
  report(r, SERVICE_STOPPED, 0, 0);
}

}  // namespace

Failure Install(const std::filesystem::path& exe, const std::vector<std::string>& args) {
  ScHandle manager = openManager();
  if (!manager) return lastError();
  if (ScHandle existing = openService(manager)) {
    return std::string("служба \"") + kServiceName + "\" уже установлена";
  }

  std::vector<std::wstring> wideArgs;
  for (const auto& arg : args) wideArgs.push_back(widen(arg));
  std::wstring line = commandLine(std::wstring_view(exe.native()), wideArgs);

  // LocalSystem: no account name and no password.
  ScHandle service(CreateServiceW(manager.get(), kWideName, kWideDisplayName, SERVICE_ALL_ACCESS,
                                  SERVICE_WIN32_OWN_PROCESS, SERVICE_AUTO_START, SERVICE_ERROR_IGNORE, line.c_str(),
                                  nullptr, nullptr, nullptr, nullptr, nullptr));
  if (!service) return lastError();

  std::wstring description = widen(kDescription);
  SERVICE_DESCRIPTIONW info{description.data()};
  if (!ChangeServiceConfig2W(service.get(), SERVICE_CONFIG_DESCRIPTION, &info)) {
    std::string error = lastError();
    DeleteService(service.get());  // no half-made registration is left behind
    return error;
  }
  return std::nullopt;
}

Failure Uninstall() {
  return withService([](SC_HANDLE service) -> Failure {
    if (!DeleteService(service)) return lastError();
    return std::nullopt;
  });
}

StatusResult Status() {
  ScHandle manager = openManager();
  if (!manager) return {"", lastError()};
  ScHandle service = openService(manager);
  if (!service) return {kNotInstalled, std::nullopt};
  SERVICE_STATUS status{};
  if (!QueryServiceStatus(service.get(), &status)) return {"", lastError()};
  return {stateName(status.dwCurrentState), std::nullopt};
}

Failure Start() {
  return withService([](SC_HANDLE service) -> Failure {
    if (!StartServiceW(service, 0, nullptr)) return lastError();
    return std::nullopt;
  });
}

Failure Stop() {
  return withService([](SC_HANDLE service) -> Failure {
    SERVICE_STATUS status{};
    if (!ControlService(service, SERVICE_CONTROL_STOP, &status)) return lastError();
    return std::nullopt;
  });
}

// A service process runs in session 0 and was started by services.exe.
bool IsService() {
  DWORD session = 0;
  if (!ProcessIdToSessionId(GetCurrentProcessId(), &session) || session != 0) return false;
  KernelHandle snapshot(CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
  if (!snapshot.valid()) return false;
  PROCESSENTRY32W self{}, parent{};
  if (!findProcess(snapshot, GetCurrentProcessId(), self)) return false;
  if (!findProcess(snapshot, self.th32ParentProcessID, parent)) return false;
  return lstrcmpiW(parent.szExeFile, L"services.exe") == 0;
}

Failure Run(WorkFunction work) {
  runner = new Runner(std::move(work));  // lives as long as the process, see Runner
  SERVICE_TABLE_ENTRYW table[] = {{const_cast<LPWSTR>(kWideName), serviceEntry}, {nullptr, nullptr}};
  if (!StartServiceCtrlDispatcherW(table)) return lastError();
  return std::nullopt;
}

}  // namespace velmo::winservice
