/*
 * Implements a WebSocket signalling client on a private I/O thread. Dial parses a ws or wss URL,
 * builds a Link over a plain or TLS stream, starts the thread, and waits through a future for the
 * dial coroutine. On success it posts start(), which runs a read-deadline watcher, a read loop and
 * a ping loop concurrently on that single thread. Received messages flow into the bounded channel
 * `in`. Send posts a write and blocks on a promise. Socket objects are touched only on the I/O
 * thread, and other threads reach them through close(), which posts shutdown().
 */
#include "signal/client.hpp"

#include <utility>  // before asio/awaitable.hpp, which uses std::exchange without it

#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/connect.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/address.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/ssl/host_name_verification.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/use_future.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>

#include <deque>
#include <future>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>

#include "util/thread_name.hpp"

namespace velmo::signal {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
namespace ssl = asio::ssl;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;

namespace {

struct URL {
  bool tls = false;
  std::string host;  // without brackets for IPv6 literals
  std::string port;
  // The value for the upgrade request's Host field: IPv6 hosts go back in brackets, and the port
  // appears only when it is not the scheme's default.
  std::string hostHeader;
  std::string target;  // path and query, "/" at least
};

util::Result<URL> parseURL(std::string_view text) {
  URL u;
  auto schemeEnd = text.find("://");
  if (schemeEnd == std::string_view::npos) return util::fail("missing scheme");
  auto scheme = text.substr(0, schemeEnd);
  if (scheme == "ws") u.tls = false;
  else if (scheme == "wss") u.tls = true;
  else return util::fail("unsupported scheme \"" + std::string(scheme) + "\"");

  auto rest = text.substr(schemeEnd + 3);
  auto pathStart = rest.find_first_of("/?#");
  auto authority = rest.substr(0, pathStart);
  u.target = pathStart == std::string_view::npos ? "/" : std::string(rest.substr(pathStart));
  if (auto hash = u.target.find('#'); hash != std::string::npos) u.target.erase(hash);
  if (u.target.empty() || u.target[0] != '/') u.target.insert(0, "/");
  // Checked only within the authority, so an '@' in the path or query is allowed.
  if (authority.find('@') != std::string_view::npos) return util::fail("user information is not supported");

  std::string_view port;
  // A bracketed literal is split at the bracket, because its own colons would otherwise be read as
  // the port separator.
  if (!authority.empty() && authority[0] == '[') {
    auto close = authority.find(']');
    if (close == std::string_view::npos) return util::fail("unterminated IPv6 address");
    u.host = authority.substr(1, close - 1);
    auto after = authority.substr(close + 1);
    if (!after.empty()) {
      if (after[0] != ':') return util::fail("malformed host");
      port = after.substr(1);
    }
  } else {
    auto colon = authority.find(':');
    u.host = authority.substr(0, colon);
    if (colon != std::string_view::npos) port = authority.substr(colon + 1);
  }
  if (u.host.empty()) return util::fail("missing host");
  if (!port.empty()) {
    // The length and digit checks run before stoi, so stoi can neither throw nor overflow; "65536"
    // is then rejected by its value.
    if (port.size() > 5 || port.find_first_not_of("0123456789") != std::string_view::npos || std::stoi(std::string(port)) > 65535) {
      return util::fail("invalid port");
    }
    u.port = port;
  } else {
    u.port = u.tls ? "443" : "80";
  }
  // An explicit ":443" on wss is treated like an absent port and left out of the Host field.
  bool defaultPort = u.port == (u.tls ? "443" : "80");
  std::string hostPart = u.host.find(':') != std::string::npos ? "[" + u.host + "]" : u.host;
  u.hostHeader = defaultPort ? hostPart : hostPart + ":" + u.port;
  return u;
}

// Decides whether the host may be sent as the TLS server name; that field names hosts, not
// addresses.
bool isIPLiteral(const std::string& host) {
  beast::error_code ec;
  asio::ip::make_address(host, ec);
  return !ec;
}

using PlainWS = websocket::stream<beast::tcp_stream>;
using TLSWS = websocket::stream<beast::ssl_stream<beast::tcp_stream>>;

}  // namespace

// The part shared by both kinds of socket: the I/O thread, the queue and the flags.
struct Client::Impl {
  // The work guard keeps ioc.run() from returning while no operation is pending, so the thread
  // stays up between the dial and start().
  explicit Impl(ClientSettings s) : settings(s), work(asio::make_work_guard(ioc)), in(s.InCapacity) {}
  virtual ~Impl() = default;

  void startThread() {
    thread = std::thread([this] {
      util::nameThisThread("signal-client");
      ioc.run();
    });
  }
  // After shutdown: lets the I/O thread finish what is left and end.
  void joinThread() {
    // Releasing the guard lets run() return once no handler or operation remains, and join waits
    // for that to happen.
    work.reset();
    if (thread.joinable()) thread.join();
  }

  // Run on the I/O thread.
  virtual asio::awaitable<beast::error_code> dial() = 0;
  virtual void start() = 0;
  virtual void write(std::string text, std::promise<util::Status>* done) = 0;
  virtual void shutdown() = 0;

  // From any thread: marks the client closed and has the I/O thread drop the connection.
  void close() {
    // exchange makes close() idempotent: only the first caller requests stop and posts shutdown.
    if (closed.exchange(true)) return;
    // Wakes a helper thread that is blocked in in.send, so that the read loop can end.
    stop.request_stop();
    asio::post(ioc, [this] { shutdown(); });
  }

  const ClientSettings settings;
  asio::io_context ioc;
  asio::executor_work_guard<asio::io_context::executor_type> work;
  std::thread thread;
  // Closed by readLoop when it ends, which tells the consumer that the connection is over.
  util::Chan<proto::SignalMsg> in;
  std::atomic<bool> closed = false;
  std::stop_source stop;  // unblocks a read loop waiting for room in `in`
};

namespace {

template <class WS>
class Link final : public Client::Impl {
 public:
  static constexpr bool tls = std::is_same_v<WS, TLSWS>;

  // tlsContext_ is declared before ws_, so it is already constructed when makeStream uses it;
  // reordering these members would break TLS streams.
  Link(ClientSettings s, URL url)
      : Impl(s), url_(std::move(url)), tlsContext_(ssl::context::tls_client), ws_(makeStream()),
        resolver_(ioc), readTimer_(ioc), pingTimer_(ioc) {}

  // Resolve, TCP connect, TLS handshake and WebSocket handshake run in order, and each step runs
  // only if the previous one left no error.
  asio::awaitable<beast::error_code> dial() override {
    // One limit over the whole opening: when it passes, everything under way is cancelled.
    auto limit = watchdog(settings.HandshakeLimit);
    beast::error_code ec;
    auto endpoints = co_await resolver_.async_resolve(url_.host, url_.port, asio::redirect_error(asio::use_awaitable, ec));
    if (!ec) co_await asio::async_connect(socket(), endpoints, asio::redirect_error(asio::use_awaitable, ec));
    if constexpr (tls) {
      if (!ec) co_await ws_.next_layer().async_handshake(ssl::stream_base::client, asio::redirect_error(asio::use_awaitable, ec));
    }
    if (!ec) co_await ws_.async_handshake(url_.hostHeader, url_.target, asio::redirect_error(asio::use_awaitable, ec));
    // When the watchdog fired, shutdown made the pending step fail with a cancellation error. That
    // error is reported as a timeout, and this check must come before cancel().
    bool timedOut = limit->expiry() <= Clock::now();
    limit->cancel();
    if (ec && timedOut) ec = beast::error::timeout;
    co_return ec;
  }

  void start() override {
    // A longer message makes the read fail, which ends readLoop and the connection.
    ws_.read_message_max(settings.ReadLimit);
    // Pings and pongs, and nothing else, prove the server alive. The library answers a
    // ping itself, echoing its payload, in order with our own writes.
    ws_.control_callback([this](websocket::frame_type kind, beast::string_view) {
      // Moving the expiry cancels the pending wait; watchReadDeadline then sees the deadline is
      // still in the future and waits again.
      if (kind != websocket::frame_type::close) readTimer_.expires_after(settings.ReadDeadline);
    });
    readTimer_.expires_after(settings.ReadDeadline);
    // All three coroutines run on the one I/O thread, so they share members without locks.
    asio::co_spawn(ioc, watchReadDeadline(), asio::detached);
    asio::co_spawn(ioc, readLoop(), asio::detached);
    asio::co_spawn(ioc, pingLoop(), asio::detached);
  }

  // Only the I/O thread calls this. writing_ ensures that at most one writeLoop runs, so frames
  // are never interleaved.
  void write(std::string text, std::promise<util::Status>* done) override {
    queue_.push_back({std::move(text), done});
    if (!writing_) {
      writing_ = true;
      asio::co_spawn(ioc, writeLoop(), asio::detached);
    }
  }

  void shutdown() override {
    // Shutdown is also reached from the watchdog and from the end of readLoop, so it sets the
    // flags itself; the loops and writeLoop check closed.
    closed = true;
    stop.request_stop();
    // Closing the socket and cancelling the resolver make every pending resolve, connect, read or
    // write complete with an error.
    resolver_.cancel();
    beast::error_code ignored;
    socket().shutdown(tcp::socket::shutdown_both, ignored);
    socket().close(ignored);
    // Cancelling the timers wakes the watcher and the ping loop, which then see closed and end.
    readTimer_.cancel();
    pingTimer_.cancel();
  }

 private:
  // done points at a promise on the stack of a Send caller that blocks until a value is set, so
  // writeLoop answers every entry it takes from the queue.
  struct Pending {
    std::string text;
    std::promise<util::Status>* done;
  };

  WS makeStream() {
    if constexpr (tls) {
      // The server's certificate is checked against the system's default CA paths and must match
      // the URL's host.
      tlsContext_.set_default_verify_paths();
      tlsContext_.set_verify_mode(ssl::verify_peer);
      WS ws(ioc, tlsContext_);
      ws.next_layer().set_verify_callback(ssl::host_name_verification(url_.host));
      if (!isIPLiteral(url_.host)) SSL_set_tlsext_host_name(ws.next_layer().native_handle(), url_.host.c_str());
      decorate(ws);
      return ws;
    } else {
      WS ws(ioc);
      decorate(ws);
      return ws;
    }
  }

  // The upgrade request carries only what the protocol needs.
  static void decorate(WS& ws) {
    ws.set_option(websocket::stream_base::decorator(
        [](websocket::request_type& req) { req.erase(beast::http::field::user_agent); }));
  }

  // The bottom TCP socket for either stream type, used for connect, shutdown and close.
  tcp::socket& socket() { return beast::get_lowest_layer(ws_).socket(); }

  // Drops the connection when the time passes before cancel() is called on the result.
  std::shared_ptr<asio::steady_timer> watchdog(Clock::duration d) {
    auto t = std::make_shared<asio::steady_timer>(ioc, d);
    t->async_wait([this, t](beast::error_code ec) {
      if (!ec) shutdown();
    });
    return t;
  }

  asio::awaitable<void> watchReadDeadline() {
    while (!closed) {
      beast::error_code ec;
      // The wait ends either at expiry or early, when a ping or pong moves the deadline.
      co_await readTimer_.async_wait(asio::redirect_error(asio::use_awaitable, ec));
      if (closed) break;
      if (readTimer_.expiry() <= Clock::now()) shutdown();  // renewed otherwise
    }
  }

  // Each message is parsed from a fresh buffer and offered to `in` without blocking first. Any
  // read error or failed delivery ends the loop, shuts the connection down and closes `in`.
  asio::awaitable<void> readLoop() {
    for (;;) {
      beast::flat_buffer buffer;
      beast::error_code ec;
      co_await ws_.async_read(buffer, asio::redirect_error(asio::use_awaitable, ec));
      if (ec) break;
      auto msg = proto::unmarshalSignal(beast::buffers_to_string(buffer.data()));
      if (!msg) continue;  // not a signalling message: dropped
      if (in.trySend(*msg)) continue;
      bool delivered = co_await deliverWhenRoom(std::move(*msg));
      if (!delivered) break;
    }
    shutdown();
    in.close();
  }

  // The queue is full: wait for room on a helper thread while this thread goes on with
  // pings, pongs and sends. False when the client was closed meanwhile.
  asio::awaitable<bool> deliverWhenRoom(proto::SignalMsg msg) {
    // The timer never expires on its own; only the helper's posted cancel wakes it. That cancel
    // runs on this thread, after the coroutine has suspended in async_wait, so the wake cannot be
    // missed. The locals captured by reference stay valid in the coroutine frame until join.
    asio::steady_timer wake(ioc, Clock::time_point::max());
    bool delivered = false;
    std::thread helper([&] {
      // The stop token makes send return false once close() has requested stop.
      delivered = in.send(std::move(msg), stop.get_token());
      asio::post(ioc, [&] { wake.cancel(); });
    });
    beast::error_code ec;
    co_await wake.async_wait(asio::redirect_error(asio::use_awaitable, ec));
    helper.join();
    co_return delivered;
  }

  asio::awaitable<void> pingLoop() {
    for (;;) {
      beast::error_code ec;
      pingTimer_.expires_after(settings.PingPeriod);
      co_await pingTimer_.async_wait(asio::redirect_error(asio::use_awaitable, ec));
      // The loop ends on cancellation, on close, or on a failed ping.
      if (ec || closed) co_return;
      // A ping that cannot be written within WriteDeadline drops the connection.
      auto limit = watchdog(settings.WriteDeadline);
      co_await ws_.async_ping({}, asio::redirect_error(asio::use_awaitable, ec));
      limit->cancel();
      if (ec) co_return;
    }
  }

  // The only writer of messages: one whole message at a time, in the order of Send calls.
  asio::awaitable<void> writeLoop() {
    // Messages queued while a write is suspended are picked up by the same loop.
    while (!queue_.empty()) {
      Pending p = std::move(queue_.front());
      queue_.pop_front();
      // After close, the remaining sends fail without touching the socket.
      if (closed) {
        p.done->set_value(util::fail("signal: connection closed"));
        continue;
      }
      ws_.text(true);
      auto limit = watchdog(settings.WriteDeadline);
      beast::error_code ec;
      co_await ws_.async_write(asio::buffer(p.text), asio::redirect_error(asio::use_awaitable, ec));
      limit->cancel();
      if (ec) p.done->set_value(util::fail("signal: write: " + ec.message()));
      else p.done->set_value({});
    }
    // Cleared only once the queue is empty, so the next write() spawns a new loop.
    writing_ = false;
  }

  const URL url_;
  ssl::context tlsContext_;
  WS ws_;
  tcp::resolver resolver_;
  asio::steady_timer readTimer_;
  asio::steady_timer pingTimer_;
  std::deque<Pending> queue_;
  bool writing_ = false;
};

}  // namespace

// Blocks the caller until the dial has succeeded or failed, with HandshakeLimit bounding the
// opening.
util::Result<std::shared_ptr<Client>> Client::Dial(std::string_view url, ClientSettings settings) {
  auto prefix = "signal: dial " + std::string(url);
  auto parsed = parseURL(url);
  if (!parsed) return util::fail(util::wrap(prefix, parsed.error()));

  std::unique_ptr<Impl> impl;
  try {
    if (parsed->tls) impl = std::make_unique<Link<TLSWS>>(settings, std::move(*parsed));
    else impl = std::make_unique<Link<PlainWS>>(settings, std::move(*parsed));
  } catch (const std::exception& e) {  // TLS context set-up
    return util::fail(prefix + ": " + e.what());
  }
  impl->startThread();
  // The future yields the error code returned by dial().
  auto result = asio::co_spawn(impl->ioc, impl->dial(), asio::use_future);
  beast::error_code ec = result.get();
  if (ec) {
    // On failure the thread is stopped and joined before impl is destroyed on return.
    impl->close();
    impl->joinThread();
    return util::fail(prefix + ": " + ec.message());
  }
  // start() runs on the I/O thread, where it arms the read deadline and spawns the loops.
  asio::post(impl->ioc, [raw = impl.get()] { raw->start(); });
  return std::shared_ptr<Client>(new Client(std::move(impl)));
}

Client::Client(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

// Joining before impl_ is destroyed ensures no handler runs on freed state.
Client::~Client() {
  impl_->close();
  impl_->joinThread();
}

// The caller reads incoming messages here; the channel closes when the connection ends.
util::Chan<proto::SignalMsg>& Client::In() { return impl_->in; }

// Blocks until the message is written or has failed. done lives on this stack, which stays valid
// because the call waits for it. A close that comes after the check is answered by writeLoop with
// "connection closed".
util::Status Client::Send(const proto::SignalMsg& m) {
  if (impl_->closed) return util::fail("signal: connection closed");
  std::promise<util::Status> done;
  auto written = done.get_future();
  // The message is marshalled on the calling thread; only the text moves to the I/O thread.
  asio::post(impl_->ioc, [this, text = proto::marshal(m), &done]() mutable { impl_->write(std::move(text), &done); });
  return written.get();
}

// Does not join the thread; the destructor does that.
void Client::Close() { impl_->close(); }

}  // namespace velmo::signal
