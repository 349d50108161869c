#pragma once
// Windows only: functions of system libraries, loaded from the system directory alone so that
// a planted DLL beside the executable or in the working folder is never picked up.

namespace velmo::platform {

// The address of `function` in the system library `library` ("user32.dll"), or nullptr when
// either is missing. The library stays loaded for the life of the process.
void* systemFunction(const wchar_t* library, const char* function);

}  // namespace velmo::platform
