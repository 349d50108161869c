#pragma once
// Names the calling thread as top -H, perf and debuggers show it. A thread started by another
// otherwise carries that one's name, which makes profiles of the host misleading.

#include <string>

#if defined(__linux__)
#include <pthread.h>
#endif

namespace velmo::util {

inline void nameThisThread(const std::string& name) {
#if defined(__linux__)
  // Linux thread names are limited to 15 characters.
  pthread_setname_np(pthread_self(), name.substr(0, 15).c_str());
#else
  (void)name;
#endif
}

}  // namespace velmo::util
