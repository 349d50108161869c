#pragma once
// The real rendezvous server on an ephemeral loopback port, for the life of a test.
//
//   velmo::test::Rendezvous server;
//   ASSERT_TRUE(server.ok()) << server.error();
//   dial(server.url());   // "ws://127.0.0.1:PORT/ws"

#include <stop_token>
#include <string>
#include <thread>

#include "signal/server.hpp"

namespace velmo::test {

class Rendezvous {
 public:
  explicit Rendezvous(signal::Options options = {}, signal::Timing timing = {}) {
    if (options.Addr.empty()) options.Addr = "127.0.0.1:0";
    server_ = std::make_unique<signal::Server>(std::move(options), timing);
    auto port = server_->Listen();
    if (!port) {
      error_ = port.error().message;
      return;
    }
    port_ = *port;
    thread_ = std::jthread([this](std::stop_token stop) { result_ = server_->Serve(stop); });
  }

  ~Rendezvous() { stop(); }

  // Graceful shutdown; returns what the server returned.
  util::Status stop() {
    if (thread_.joinable()) {
      thread_.request_stop();
      thread_.join();
    }
    return result_;
  }

  bool ok() const { return port_ != 0; }
  const std::string& error() const { return error_; }
  std::uint16_t port() const { return port_; }
  std::string url(const char* scheme = "ws") const {
    return std::string(scheme) + "://127.0.0.1:" + std::to_string(port_) + "/ws";
  }

 private:
  std::unique_ptr<signal::Server> server_;
  std::uint16_t port_ = 0;
  std::string error_;
  util::Status result_;
  std::jthread thread_;
};

}  // namespace velmo::test
