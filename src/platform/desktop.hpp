#pragma once
// Keeps one thread attached to the desktop that currently receives user input. On Windows
// the logon and elevation screens live on desktops of their own, and both screen capture and
// input injection act on the calling thread's desktop; elsewhere there is nothing to follow.

#include <string>

namespace velmo::platform {

struct Binding {
  std::string name;  // the bound desktop's name; empty before the first successful binding
  bool changed = false;
};

class DesktopBinder {
 public:
  DesktopBinder() = default;
  ~DesktopBinder() { Close(); }
  DesktopBinder(DesktopBinder&& other) noexcept;
  DesktopBinder& operator=(DesktopBinder&& other) noexcept;
  DesktopBinder(const DesktopBinder&) = delete;
  DesktopBinder& operator=(const DesktopBinder&) = delete;

  // Attaches the calling thread to the input desktop when it differs from the bound one.
  Binding Rebind();
  // Releases the bound desktop, if any, putting the calling thread back on the desktop it
  // had before the first binding. Called on the bound thread.
  void Close();

 private:
  void* handle_ = nullptr;    // the desktop handle on Windows
  void* original_ = nullptr;  // the thread's own desktop before the first binding (Windows)
  std::string name_;
};

inline DesktopBinder NewDesktopBinder() { return DesktopBinder(); }

// Whether the process runs with elevated rights (an elevated token on Windows, root elsewhere).
bool IsElevated();

}  // namespace velmo::platform
