/*
 * Searches only System32 and never frees the module, so the returned addresses stay valid.
 */
#include <windows.h>

#include "platform/system_library.hpp"

namespace velmo::platform {

void* systemFunction(const wchar_t* library, const char* function) {
  HMODULE module = LoadLibraryExW(library, nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
  if (module == nullptr) return nullptr;
  return reinterpret_cast<void*>(GetProcAddress(module, function));
}

}  // namespace velmo::platform
