#pragma once
// A small WebSocket client for driving the rendezvous server in tests: its own I/O thread,
// received text messages in a queue, and a flag for the end of the connection.

#include <utility>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>

#include <chrono>
#include <deque>
#include <future>
#include <optional>
#include <string>
#include <thread>

#include "proto/signal_msg.hpp"
#include "util/chan.hpp"

namespace velmo::test {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;

template <class NextLayer>
class BasicWsClient {
 public:
  using Headers = std::vector<std::pair<std::string, std::string>>;

  // Connects and upgrades; ok() tells whether that worked, status() the HTTP status seen.
  template <class... Args>
  BasicWsClient(std::uint16_t port, Headers headers, Args&&... layerArgs)
      : ws_(asio::make_strand(io_), std::forward<Args>(layerArgs)...) {
    beast::error_code ec;
    auto& socket = beast::get_lowest_layer(ws_);
    socket.connect({asio::ip::make_address("127.0.0.1"), port}, ec);
    if (ec) return;
    if constexpr (!std::is_same_v<NextLayer, asio::ip::tcp::socket>) {
      ws_.next_layer().handshake(asio::ssl::stream_base::client, ec);
      if (ec) return;
    }
    ws_.set_option(websocket::stream_base::decorator([headers](websocket::request_type& req) {
      for (const auto& [k, v] : headers) req.set(k, v);
    }));
    ws_.read_message_max(4 * 1024 * 1024);
    websocket::response_type res;
    ws_.handshake(res, "127.0.0.1", "/ws", ec);
    status_ = res.result_int();
    if (ec) return;
    ok_ = true;
    read();
    thread_ = std::jthread([this] { io_.run(); });
  }

  ~BasicWsClient() { close(); }

  bool ok() const { return ok_; }
  unsigned status() const { return status_; }

  void send(std::string text) {
    asio::post(ws_.get_executor(), [this, text = std::move(text)]() mutable {
      outbox_.push_back(std::move(text));
      if (outbox_.size() == 1) writeNext();
    });
  }
  void send(const proto::SignalMsg& m) { send(proto::marshal(m)); }

  // The next text message, or nullopt when none arrives in time or the connection ended.
  std::optional<std::string> recvText(std::chrono::milliseconds wait = std::chrono::seconds(5)) {
    auto r = inbox_.recvFor(wait);
    return r ? r.value : std::nullopt;
  }

  std::optional<proto::SignalMsg> recv(std::chrono::milliseconds wait = std::chrono::seconds(5)) {
    auto text = recvText(wait);
    return text ? proto::unmarshalSignal(*text) : std::nullopt;
  }

  // True when the server ends the connection within the wait (queued messages are skipped).
  bool waitClosed(std::chrono::milliseconds wait = std::chrono::seconds(5)) {
    auto until = std::chrono::steady_clock::now() + wait;
    for (;;) {
      auto r = inbox_.recvUntil(until);
      if (r.status == util::RecvStatus::closed) return true;
      if (r.status == util::RecvStatus::timeout) return false;
    }
  }

  // Drops the TCP connection without a close handshake, as a vanishing client would.
  void abort() {
    asio::post(ws_.get_executor(), [this] {
      beast::error_code ec;
      beast::get_lowest_layer(ws_).close(ec);
    });
  }

  void close() {
    if (!thread_.joinable()) return;
    abort();
    thread_.join();
  }

 private:
  void read() {
    ws_.async_read(buffer_, [this](beast::error_code ec, std::size_t) {
      if (ec) {
        inbox_.close();
        return;
      }
      inbox_.trySend(beast::buffers_to_string(buffer_.data()));
      buffer_.consume(buffer_.size());
      read();
    });
  }

  void writeNext() {
    ws_.text(true);
    ws_.async_write(asio::buffer(outbox_.front()), [this](beast::error_code ec, std::size_t) {
      outbox_.pop_front();
      if (!ec && !outbox_.empty()) writeNext();
    });
  }

  asio::io_context io_;
  websocket::stream<NextLayer> ws_;
  beast::flat_buffer buffer_;
  std::deque<std::string> outbox_;
  util::Chan<std::string> inbox_{1024};
  bool ok_ = false;
  unsigned status_ = 0;
  std::jthread thread_;
};

using WsClient = BasicWsClient<asio::ip::tcp::socket>;
using TlsWsClient = BasicWsClient<beast::ssl_stream<asio::ip::tcp::socket>>;

}  // namespace velmo::test
