#pragma once
// A WebSocket server on 127.0.0.1 that accepts one connection and then runs a script
// against it on a thread of its own, so a test can make the far end misbehave at will.

#include <utility>

#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>

#include <functional>
#include <optional>
#include <string>
#include <thread>

namespace velmo::test {

namespace beast = boost::beast;
namespace websocket = beast::websocket;
using tcp = boost::asio::ip::tcp;
using ServerWS = websocket::stream<tcp::socket>;

class ScriptedServer {
 public:
  // upgrade: false leaves the connection at TCP level and runs no script (a server that
  // never answers the opening handshake).
  explicit ScriptedServer(std::function<void(ServerWS&)> script, bool upgrade = true)
      : acceptor_(ioc_, tcp::endpoint(boost::asio::ip::make_address("127.0.0.1"), 0)) {
    thread_ = std::thread([this, script = std::move(script), upgrade] {
      beast::error_code ec;
      tcp::socket socket(ioc_);
      acceptor_.accept(socket, ec);
      if (ec) return;
      if (!upgrade) {
        held_ = std::move(socket);
        return;
      }
      ServerWS ws(std::move(socket));
      ws.accept(ec);
      if (!ec) script(ws);
    });
  }

  // A script must end once the client has gone.
  ~ScriptedServer() {
    // Wakes an accept that never got its client (a test that failed before dialling).
    beast::error_code ignored;
    tcp::socket poke(ioc_);
    poke.connect(acceptor_.local_endpoint(), ignored);
    poke.close(ignored);
    if (thread_.joinable()) thread_.join();
  }

  std::string url() const { return "ws://127.0.0.1:" + std::to_string(acceptor_.local_endpoint().port()) + "/ws"; }

 private:
  boost::asio::io_context ioc_;
  tcp::acceptor acceptor_;
  std::optional<tcp::socket> held_;
  std::thread thread_;
};

}  // namespace velmo::test
