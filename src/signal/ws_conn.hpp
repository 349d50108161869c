#pragma once
// One registered-or-not WebSocket connection of the rendezvous server: its socket, its
// bounded send queue, and the read and write loops that run on the connection's strand.
//
// The read loop decodes each message and hands it to the hub before reading the next.
// The write loop is the only writer: it drains the send queue, sends a ping every ping
// period, and enforces the read deadline (renewed on every pong). Queueing from any
// thread never blocks: a full queue (in messages or in bytes) drops the message.

#include <utility>  // before asio/awaitable.hpp, which uses std::exchange without it

#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>

#include <deque>
#include <memory>
#include <mutex>
#include <string>

#include "signal/hub.hpp"
#include "signal/server.hpp"

namespace velmo::signal {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;

template <class Stream>
class wsConn final : public client, public std::enable_shared_from_this<wsConn<Stream>> {
 public:
  using Clock = std::chrono::steady_clock;

  wsConn(Stream&& stream, hub& registry, const Timing& timing)
      : ws_(std::move(stream)),
        strand_(ws_.get_executor()),
        wake_(strand_),
        writeDeadline_(strand_),
        registry_(registry),
        timing_(timing) {}

  // Completes the upgrade and runs the read loop until the connection ends.
  asio::awaitable<void> run(HttpRequest upgrade) {
    auto self = this->shared_from_this();
    ws_.read_message_max(kReadLimit);
    ws_.write_buffer_bytes(4096);
    ws_.auto_fragment(false);

    beast::error_code ec;
    armWriteDeadline();  // the handshake answer is a write like any other
    co_await ws_.async_accept(upgrade, asio::redirect_error(asio::use_awaitable, ec));
    writeDeadline_.cancel();
    upgrade = {};  // the request's memory is not needed for the connection's life
    if (ec) {
      closeSocket();
      co_return;
    }

    readDeadline_ = Clock::now() + timing_.readDeadline;
    ws_.control_callback([this](websocket::frame_type kind, beast::string_view) {
      if (kind == websocket::frame_type::pong) readDeadline_ = Clock::now() + timing_.readDeadline;
    });
    asio::co_spawn(strand_, writePump(self), asio::detached);

    co_await readPump();

    registry_.drop(self);
    closeSend();
  }

  void sendText(std::string text) override {
    bool wake = false;
    {
      std::lock_guard lock(mu_);
      if (closed_ || queue_.size() >= kSendQueue || queuedBytes_ + text.size() > kSendQueueBytes) return;
      queuedBytes_ += text.size();
      queue_.push_back(std::move(text));
      wake = std::exchange(writerWaiting_, false);
    }
    if (wake) asio::post(strand_, [self = this->shared_from_this()] { self->wake_.cancel(); });
  }

  void closeConn() override {
    asio::post(strand_, [self = this->shared_from_this()] { self->closeSocket(); });
  }

 private:
  asio::awaitable<void> readPump() {
    beast::flat_buffer buffer;
    for (;;) {
      beast::error_code ec;
      co_await ws_.async_read(buffer, asio::redirect_error(asio::use_awaitable, ec));
      if (ec) co_return;
      // Binary frames carry nothing for us; text that does not decode is skipped.
      if (ws_.got_text()) {
        auto data = buffer.cdata();
        auto m = proto::unmarshalSignal(
            std::string_view(static_cast<const char*>(data.data()), data.size()));
        if (m) registry_.dispatch(this->shared_from_this(), std::move(*m));
      }
      buffer.consume(buffer.size());
      // An idle connection should not keep the memory of its largest message.
      if (buffer.capacity() > 4096) buffer = beast::flat_buffer();
    }
  }

  // self keeps the connection alive for as long as the loop runs.
  asio::awaitable<void> writePump([[maybe_unused]] std::shared_ptr<wsConn> self) {
    auto nextPing = Clock::now() + timing_.pingPeriod;
    for (;;) {
      beast::error_code ec;
      auto now = Clock::now();
      if (now >= readDeadline_) break;  // the client stopped answering pings
      if (now >= nextPing) {
        armWriteDeadline();
        co_await ws_.async_ping({}, asio::redirect_error(asio::use_awaitable, ec));
        writeDeadline_.cancel();
        if (ec) break;
        nextPing = Clock::now() + timing_.pingPeriod;
        continue;
      }

      std::optional<std::string> next;
      bool ending = false;
      {
        std::lock_guard lock(mu_);
        if (!queue_.empty()) {
          next = std::move(queue_.front());
          queue_.pop_front();
          queuedBytes_ -= next->size();
        } else if (closed_) {
          ending = true;
        } else {
          writerWaiting_ = true;
        }
      }
      if (next) {
        ws_.text(true);
        armWriteDeadline();
        co_await ws_.async_write(asio::buffer(*next), asio::redirect_error(asio::use_awaitable, ec));
        writeDeadline_.cancel();
        if (ec) break;
        continue;
      }
      if (ending) {
        armWriteDeadline();
        co_await ws_.async_close(websocket::close_code::none, asio::redirect_error(asio::use_awaitable, ec));
        writeDeadline_.cancel();
        break;
      }

      wake_.expires_at(std::min(nextPing, readDeadline_));
      co_await wake_.async_wait(asio::redirect_error(asio::use_awaitable, ec));
      std::lock_guard lock(mu_);
      writerWaiting_ = false;
    }
    closeSocket();  // wakes the read loop, which drops the connection
  }

  // Nothing more may be queued; the write loop sends what is left, a close frame, and ends.
  void closeSend() {
    bool wake;
    {
      std::lock_guard lock(mu_);
      closed_ = true;
      wake = std::exchange(writerWaiting_, false);
    }
    if (wake) wake_.cancel();  // on the strand already
  }

  void armWriteDeadline() {
    writeDeadline_.expires_after(timing_.writeDeadline);
    writeDeadline_.async_wait([self = this->shared_from_this()](beast::error_code ec) {
      if (!ec) self->closeSocket();
    });
  }

  void closeSocket() {
    beast::error_code ignored;
    beast::get_lowest_layer(ws_).shutdown(asio::ip::tcp::socket::shutdown_both, ignored);
    beast::get_lowest_layer(ws_).close(ignored);
  }

  websocket::stream<Stream> ws_;
  asio::any_io_executor strand_;  // the socket's own strand
  asio::steady_timer wake_;           // ping time, read deadline, or "queue has work"
  asio::steady_timer writeDeadline_;  // closes the socket when a write stalls
  Clock::time_point readDeadline_{};
  hub& registry_;
  const Timing& timing_;

  std::mutex mu_;  // guards the fields below
  std::deque<std::string> queue_;
  std::size_t queuedBytes_ = 0;  // the sum of the queued texts' sizes
  bool closed_ = false;
  bool writerWaiting_ = false;
};

}  // namespace velmo::signal
