#pragma once
// The real `velmo -server` process (VELMO_BINARY) on a free loopback port, with 512
// descriptors at most and its log in a file, for tests of what the server does under abuse.

#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <boost/asio/ip/tcp.hpp>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace velmo::test {

inline std::uint16_t freePort() {
  boost::asio::io_context io;
  boost::asio::ip::tcp::acceptor a(io, {boost::asio::ip::make_address("127.0.0.1"), 0});
  return a.local_endpoint().port();
}

// `velmo -server 127.0.0.1:PORT [more options]` with 512 descriptors at most and its log in
// a file.
class ServerProcess {
 public:
  explicit ServerProcess(std::vector<std::string> moreOptions = {})
      : port_(freePort()),
        log_(std::filesystem::temp_directory_path() /
             ("velmo-server-" + std::to_string(::getpid()) + "-" + std::to_string(instances_++) + ".log")) {
    std::string addr = "127.0.0.1:" + std::to_string(port_);
    std::vector<std::string> args{VELMO_BINARY, "-server", addr};
    args.insert(args.end(), moreOptions.begin(), moreOptions.end());
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_ = ::fork();
    if (pid_ == 0) {
      rlimit limit{512, 512};
      ::setrlimit(RLIMIT_NOFILE, &limit);
      std::FILE* out = std::fopen(log_.c_str(), "w");
      if (out) ::dup2(::fileno(out), 2);
      ::execv(VELMO_BINARY, argv.data());
      ::_exit(127);
    }
    // Ready once it accepts.
    for (int i = 0; i < 500; ++i) {
      boost::asio::io_context io;
      boost::asio::ip::tcp::socket s(io);
      boost::system::error_code ec;
      s.connect({boost::asio::ip::make_address("127.0.0.1"), port_}, ec);
      if (!ec) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ADD_FAILURE() << "the server did not come up";
  }

  ~ServerProcess() {
    ::kill(pid_, SIGTERM);
    ::waitpid(pid_, nullptr, 0);
    std::error_code ec;
    std::filesystem::remove(log_, ec);
  }

  std::uint16_t port() const { return port_; }

  bool alive() const { return ::waitpid(pid_, nullptr, WNOHANG) == 0; }

  void signal(int number) const { ::kill(pid_, number); }

  // Resident memory in KiB.
  long rssKiB() const {
    std::ifstream status("/proc/" + std::to_string(pid_) + "/status");
    std::string line;
    while (std::getline(status, line))
      if (line.starts_with("VmRSS:")) return std::stol(line.substr(6));
    return -1;
  }

  std::string log() const {
    std::ifstream in(log_, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

 private:
  std::uint16_t port_;
  std::filesystem::path log_;
  pid_t pid_ = -1;
  static inline int instances_ = 0;
};

}  // namespace velmo::test
