/*
 * Reads the physical DNS host name as UTF-16 and converts it to UTF-8, giving empty text when
 * either step fails.
 */
#include "config/hostname.hpp"

#include <windows.h>

#include <vector>

namespace velmo::config {

std::string hostName() {
  DWORD size = 0;
  ::GetComputerNameExW(ComputerNamePhysicalDnsHostname, nullptr, &size);  // asks for the size
  if (size == 0) return {};
  std::vector<wchar_t> wide(size);
  if (!::GetComputerNameExW(ComputerNamePhysicalDnsHostname, wide.data(), &size)) return {};

  // After the second call, size counts the characters without the terminator, so no NUL ends up in
  // the result.
  int bytes = ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(size), nullptr, 0, nullptr, nullptr);
  if (bytes <= 0) return {};
  std::string name(static_cast<std::size_t>(bytes), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(size), name.data(), bytes, nullptr, nullptr);
  return name;
}

}  // namespace velmo::config
