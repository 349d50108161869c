#pragma once
// The rendezvous server under load runs in a child process of its own, so that its memory
// can be read from /proc/<pid>/status without the load generator's own allocations.

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "util/error.hpp"

namespace velmo::bench {

struct ServerProcess {
  pid_t pid = -1;
  std::uint16_t port = 0;
};

// Starts `self --serve --ready-fd 3 --server-log <log>` and waits for the port it bound.
util::Result<ServerProcess> startServer(const std::string& self, const std::string& log);

// SIGTERM (a graceful shutdown), then SIGKILL if the child is still there after 10 s.
void stopServer(const ServerProcess& server);

// The child's side: serves on 127.0.0.1 with an ephemeral port, writes "<port>\n" to readyFd,
// and runs until SIGTERM or SIGINT. Returns the process exit code.
int serveMain(int readyFd, const std::string& log);

// Resident set size of a process in KiB (VmRSS), nullopt when it cannot be read.
std::optional<long> residentKiB(pid_t pid);

// User plus system CPU time a process has used so far, in seconds; nullopt when unreadable.
std::optional<double> cpuSeconds(pid_t pid);

// Raises the open-file limit towards `wanted` (soft up to hard, and the hard limit too when
// the process may); returns the soft limit in effect afterwards.
std::size_t raiseOpenFileLimit(std::size_t wanted);

// The route the serving child adds: the number of IDs its presence sink saw online.
inline constexpr const char* kOnlineRoute = "/load-online";

}  // namespace velmo::bench
