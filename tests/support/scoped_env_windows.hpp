#pragma once
// Sets (or removes, with nullptr) one environment variable of the process for a test's
// lifetime, then puts the old value back.

#include <windows.h>

#include <optional>
#include <string>

namespace velmo::test {

class ScopedEnv {
 public:
  ScopedEnv(const wchar_t* name, const wchar_t* value) : name_(name) {
    if (DWORD n = GetEnvironmentVariableW(name, nullptr, 0)) {
      std::wstring old(n, L'\0');
      old.resize(GetEnvironmentVariableW(name, old.data(), n));
      old_ = old;
    }
    set(value);
  }
  ~ScopedEnv() { set(old_ ? old_->c_str() : nullptr); }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  // The C runtime's copy (getenv) and the system's (GetEnvironmentVariable) both change.
  void set(const wchar_t* value) {
    SetEnvironmentVariableW(name_.c_str(), value);
    _wputenv_s(name_.c_str(), value ? value : L"");
  }

  std::wstring name_;
  std::optional<std::wstring> old_;
};

}  // namespace velmo::test
