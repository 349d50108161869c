// Keeps one helper process running as the user logged on at the physical console: it is
// launched with that user's token and environment, watched once a second, terminated when
// it ends or the console changes hands, and relaunched after a short pause.

#include <windows.h>
#include <sddl.h>
#include <userenv.h>
#include <wtsapi32.h>

#include <chrono>
#include <cwchar>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "winsession/bridge.hpp"

namespace velmo::winsession {
namespace {

constexpr DWORD kNoConsoleSession = 0xFFFFFFFF;
constexpr auto kWatchPeriod = std::chrono::seconds(1);
constexpr auto kRelaunchPause = std::chrono::seconds(2);

class KernelHandle {
 public:
  explicit KernelHandle(HANDLE handle = nullptr) : handle_(handle) {}
  ~KernelHandle() {
    if (handle_ != nullptr) CloseHandle(handle_);
  }
  KernelHandle(const KernelHandle&) = delete;
  KernelHandle& operator=(const KernelHandle&) = delete;

  HANDLE get() const { return handle_; }

 private:
  HANDLE handle_;
};

class EnvironmentBlock {
 public:
  explicit EnvironmentBlock(void* block) : block_(block) {}
  ~EnvironmentBlock() {
    if (block_ != nullptr) DestroyEnvironmentBlock(block_);
  }
  EnvironmentBlock(const EnvironmentBlock&) = delete;
  EnvironmentBlock& operator=(const EnvironmentBlock&) = delete;

  void* get() const { return block_; }

 private:
  void* block_;
};

std::wstring widen(std::string_view text) {
  if (text.empty()) return {};
  int n = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring out(static_cast<std::size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), n);
  return out;
}

// Whether this process runs as LocalSystem (user SID S-1-5-18); false when that cannot be read.
bool isLocalSystem() {
  HANDLE raw = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &raw)) return false;
  KernelHandle token(raw);
  DWORD size = 0;
  GetTokenInformation(token.get(), TokenUser, nullptr, 0, &size);
  if (size == 0) return false;
  std::vector<BYTE> buffer(size);
  if (!GetTokenInformation(token.get(), TokenUser, buffer.data(), size, &size)) return false;
  wchar_t* sid = nullptr;
  if (!ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid, &sid)) return false;
  bool system = std::wcscmp(sid, L"S-1-5-18") == 0;
  LocalFree(sid);
  return system;
}

// The session attached to the physical console, if any.
std::optional<DWORD> ActiveSession() {
  DWORD session = WTSGetActiveConsoleSessionId();
  if (session == kNoConsoleSession) return std::nullopt;
  return session;
}

// The path in double quotes, then each argument as it is.
std::wstring helperCommandLine(const std::filesystem::path& exe, const std::vector<std::string>& args) {
  std::wstring line = L"\"" + exe.native() + L"\"";
  for (const auto& arg : args) line += L" " + widen(arg);
  return line;
}

// Starts exe as the user logged on to session, on that user's interactive desktop; the
// process handle, or nullptr when that is not possible (nobody logged on, say). Failures are
// not reported: the bridge simply tries again on its next round.
HANDLE launchInSession(DWORD session, const std::filesystem::path& exe, std::wstring commandLine) {
  HANDLE raw = nullptr;
  if (!WTSQueryUserToken(session, &raw)) return nullptr;
  KernelHandle userToken(raw);

  raw = nullptr;
  if (!DuplicateTokenEx(userToken.get(), MAXIMUM_ALLOWED, nullptr, SecurityIdentification, TokenPrimary, &raw)) {
    return nullptr;
  }
  KernelHandle primary(raw);

  // The user's own environment, so that the helper finds that user's configuration folder.
  // Without it the helper inherits the service's.
  void* block = nullptr;
  if (!CreateEnvironmentBlock(&block, primary.get(), FALSE)) block = nullptr;
  EnvironmentBlock environment(block);

  wchar_t desktop[] = L"winsta0\\default";
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.lpDesktop = desktop;
  PROCESS_INFORMATION process{};
  if (!CreateProcessAsUserW(primary.get(), exe.c_str(), commandLine.data(), nullptr, nullptr, FALSE,
                            CREATE_NO_WINDOW | CREATE_UNICODE_ENVIRONMENT, environment.get(), nullptr, &startup,
                            &process)) {
    return nullptr;
  }
  CloseHandle(process.hThread);
  return process.hProcess;
}

// Waits for the duration; false when stop fired first.
bool sleepOrStop(std::chrono::steady_clock::duration duration, StopQueue& stop) {
  return stop.recvFor(duration).status == util::RecvStatus::timeout;
}

// Watches the helper once a second. True to go on (the helper ended, or the console session
// is no longer the one it runs in, or there is no helper), false when stop fired.
bool waitHelper(HANDLE helper, std::optional<DWORD> session, StopQueue& stop) {
  for (;;) {
    if (!sleepOrStop(kWatchPeriod, stop)) return false;
    if (helper == nullptr || ActiveSession() != session) return true;
    DWORD code = 0;
    // A failed query counts as still running.
    if (GetExitCodeProcess(helper, &code) && code != STILL_ACTIVE) return true;
  }
}

}  // namespace

std::optional<std::string> RunBridge(StopQueue& stop, const std::filesystem::path& exe,
                                     const std::vector<std::string>& args) {
  if (!isLocalSystem()) return kNeedsLocalSystem;
  const std::wstring commandLine = helperCommandLine(exe, args);
  for (;;) {
    std::optional<DWORD> session = ActiveSession();
    HANDLE helper = session ? launchInSession(*session, exe, commandLine) : nullptr;
    bool goOn = waitHelper(helper, session, stop);
    if (helper != nullptr) {
      // Also ends a helper left in a session that is no longer the console's.
      TerminateProcess(helper, 0);
      CloseHandle(helper);
    }
    if (!goOn || !sleepOrStop(kRelaunchPause, stop)) return std::nullopt;
  }
}

}  // namespace velmo::winsession
