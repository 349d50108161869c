#pragma once
// The two relays the benchmark compares, each in a process of its own that dies with the
// benchmark: ours, forked, and coturn's turnserver when it is installed.

#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <string>

namespace velmo::bench {

// A relay process, ended with the object.
struct RelayProcess {
  std::string name;
  pid_t pid = -1;
  std::uint16_t port = 0;

  RelayProcess(std::string n, pid_t p, std::uint16_t po) : name(std::move(n)), pid(p), port(po) {}
  RelayProcess(const RelayProcess&) = delete;
  RelayProcess& operator=(const RelayProcess&) = delete;
  ~RelayProcess();
};

// The processor time a live process has used so far (user and system), in seconds.
double CpuSeconds(pid_t pid);

// Our relay on 127.0.0.1, with time-limited credentials of secret. Fork it before this
// process starts any thread.
std::unique_ptr<RelayProcess> forkOurRelay(const std::string& secret);

// coturn's turnserver with the same credentials, or null when it is not installed.
std::unique_ptr<RelayProcess> spawnCoturn(const std::string& secret);

}  // namespace velmo::bench
