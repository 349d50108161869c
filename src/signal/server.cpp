/*
 * Runs the signalling HTTP server on Boost.Asio coroutines. Listen parses the trusted proxies,
 * starts an optional TURN relay, loads TLS and binds; Serve spawns the accept, sweep and optional
 * SIGHUP-reload loops on a pool of io threads and waits for a stop or the accept loop's end. Each
 * accepted socket passes the connection counts and an optional TLS handshake, then enters a
 * keep-alive HTTP loop that hands /ws upgrades to a wsConn bound to the shared hub, answers
 * /healthz, or calls registered routes, blocking ones on a separate worker pool. Run calls Listen
 * and then Serve.
 */
#include "signal/server.hpp"

#include <utility>  // before asio/awaitable.hpp

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ip/v6_only.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/ssl.hpp>

#include <algorithm>
#include <cctype>
#include <condition_variable>
#include <csignal>
#include <thread>
#include <unordered_map>
#include <vector>

#if __has_include(<sys/resource.h>)
#include <sys/resource.h>
#endif

#include "relay/relay.hpp"
#include "signal/client_ip.hpp"
#include "signal/conn_count.hpp"
#include "signal/limiter.hpp"
#include "signal/ws_conn.hpp"
#include "util/chan.hpp"
#include "util/log.hpp"

namespace velmo::signal {

namespace http = beast::http;
using tcp = asio::ip::tcp;

// Wraps a handler that ignores the client address, so every route is called with the same two
// arguments.
void Routes::Handle(std::string path, HttpHandler handler) {
  routes_[std::move(path)] = {[h = std::move(handler)](const HttpRequest& req, const std::string&) { return h(req); }};
}

void Routes::HandleWithClient(std::string path, HttpClientHandler handler) {
  routes_[std::move(path)] = {std::move(handler)};
}

// Marks the route blocking: serveHttp runs it on the worker pool instead of the connection's
// strand.
void Routes::HandleBlocking(std::string path, HttpClientHandler handler) {
  routes_[std::move(path)] = {std::move(handler), true};
}

const Routes::Route* Routes::find(std::string_view path) const {
  auto it = routes_.find(path);
  return it == routes_.end() ? nullptr : &it->second;
}

namespace {

constexpr int kDefaultRate = 120;
constexpr int kDefaultConnsPerIP = 64;

// Half the soft descriptor limit, capped at 2^20 and never below 16. Example: a soft limit of 1024
// gives 512, 20 gives 16, and an unlimited or unreadable limit keeps 4096.
int defaultMaxConns() {
  int total = 4096;
#if __has_include(<sys/resource.h>)
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY)
    total = static_cast<int>(std::min<rlim_t>(limit.rlim_cur / 2, 1 << 20));
#endif
  return std::max(total, 16);
}
constexpr std::chrono::seconds kDefaultTURNTTL = std::chrono::minutes(10);

// The response keeps the request's HTTP version and keep-alive choice, and prepare_payload sets
// the body length.
HttpResponse textResponse(const HttpRequest& req, http::status status, std::string body) {
  HttpResponse res(status, req.version());
  res.set(http::field::content_type, "text/plain; charset=utf-8");
  res.keep_alive(req.keep_alive());
  res.body() = std::move(body);
  res.prepare_payload();
  return res;
}

// Lowers the first letter of a system error message, so it reads as part of the longer message it
// is put into.
std::string lowerFirst(std::string s) {
  if (!s.empty()) s[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(s[0])));
  return s;
}

// ":8080" listens on every interface; "host:port" and "[v6]:port" on that address.
util::Result<std::pair<std::string, std::string>> splitHostPort(const std::string& addr) {
  // The last colon splits: "[::1]:443" gives host "::1" and port "443", and ":8080" gives an empty
  // host; the port itself is checked by listen.
  auto colon = addr.rfind(':');
  if (colon == std::string::npos) return util::fail("address " + addr + ": missing port in address");
  std::string host = addr.substr(0, colon);
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  return std::pair{host, addr.substr(colon + 1)};
}

}  // namespace

struct Server::Impl {
  // Zero or negative options fall back to the defaults: 120 attempts per window, 64 connections
  // per address and the descriptor-based total. The registry's ICE source calls back into this
  // Impl.
  Impl(Options o, Timing t)
      : options(std::move(o)),
        timing(t),
        limiter(options.RatePerMin > 0 ? options.RatePerMin : kDefaultRate, timing.limiterWindow),
        conns(options.MaxConnsPerIP > 0 ? options.MaxConnsPerIP : kDefaultConnsPerIP,
              options.MaxConns > 0 ? options.MaxConns : defaultMaxConns()),
        registry([this] { return iceServers(); }, options.Presence) {
    // An empty address listens on port 8080 of every interface.
    if (options.Addr.empty()) options.Addr = ":8080";
  }

  // The public STUN server, and our relay with a fresh credential when it is configured.
  std::vector<proto::ICEServer> iceServers() const {
    // The STUN entry has no credentials; the TURN entry is added only with a public URL and a
    // secret, and only when a credential can be made, valid for 10 minutes unless a positive TTL
    // is set.
    std::vector<proto::ICEServer> servers{{{std::string(proto::DefaultSTUNURL)}, "", ""}};
    if (!options.TURN || options.TURN->PublicURL.empty() || options.TURN->Secret.empty()) return servers;
    auto ttl = options.TURN->TTL > std::chrono::seconds(0) ? options.TURN->TTL : kDefaultTURNTTL;
    if (auto c = relay::Credentials(options.TURN->Secret, ttl))
      servers.push_back({{options.TURN->PublicURL}, c->Username, c->Password});
    return servers;
  }

  // Before the server listens; a relay that cannot start stops the server.
  util::Status startRelay() {
    // Without TURN options there is nothing to start, and a relay that already runs is kept, so a
    // second call does nothing.
    if (!options.TURN || turnRelay) return {};
    const TURNOptions& t = *options.TURN;
    auto started = relay::Start({.ListenAddr = t.ListenAddr, .PublicIP = t.PublicIP, .Realm = t.Realm,
                                 .Secret = t.Secret, .MinPort = t.MinPort, .MaxPort = t.MaxPort,
                                 .AllowPrivatePeers = t.AllowPrivatePeers,
                                 .MaxAllocationsPerIP = t.MaxAllocationsPerIP});
    if (!started) return std::unexpected(started.error());
    turnRelay = std::move(*started);
    util::logf("[signal] TURN-relay включён: {} (relay-ip {}, порты {}-{})", t.PublicURL, t.PublicIP, t.MinPort,
               t.MaxPort);
    return {};
  }

  bool useTLS() const { return !options.TLSCert.empty() && !options.TLSKey.empty(); }

  // Reads the certificate and key; a connection accepted afterwards uses them, those open
  // keep the context they began with.
  util::Status loadTLS() {
    if (!useTLS()) return {};
    try {
      // The new context is built completely before it replaces the old one, so a failure at any
      // step leaves tls as it was; SSL, TLS 1.0 and TLS 1.1 are refused.
      auto context = std::make_shared<asio::ssl::context>(asio::ssl::context::tls_server);
      context->set_options(asio::ssl::context::default_workarounds | asio::ssl::context::no_sslv2 |
                           asio::ssl::context::no_sslv3 | asio::ssl::context::no_tlsv1 |
                           asio::ssl::context::no_tlsv1_1);
      context->use_certificate_chain_file(options.TLSCert);
      context->use_private_key_file(options.TLSKey, asio::ssl::context::pem);
      std::lock_guard lock(tlsMu);
      tls = std::move(context);
      return {};
    } catch (const boost::system::system_error& e) {
      return util::fail("tls: " + options.TLSCert + ", " + options.TLSKey + ": " + lowerFirst(e.code().message()));
    }
  }

  // Hands out a shared reference, so a connection keeps its context alive even after a reload
  // swaps in another.
  std::shared_ptr<asio::ssl::context> currentTLS() {
    std::lock_guard lock(tlsMu);
    return tls;
  }

  // Renewed certificates are taken up without a restart; a pair that does not load leaves
  // the old one in use.
  asio::awaitable<void> reloadOnHangup() {
    // Each SIGHUP reloads the pair; the loop ends when the wait fails, as it does when io stops,
    // or once stopping is set.
    asio::signal_set hangups(io, SIGHUP);
    for (;;) {
      boost::system::error_code ec;
      co_await hangups.async_wait(asio::redirect_error(asio::use_awaitable, ec));
      if (ec || stopping) co_return;
      auto st = loadTLS();
      util::logLine(st ? "[signal] сертификат TLS перечитан" : "[signal] " + st.error().message + " (остаётся прежний)");
    }
  }

  // Trusted proxies, relay and TLS are set up before the listening socket is bound. Returns the
  // bound port, which is the system's choice when the requested port is 0.
  util::Result<std::uint16_t> listen() {
    auto ranges = util::parseNetRanges(options.TrustProxy);
    if (!ranges) return util::fail("trust-proxy: ожидаются адреса или диапазоны CIDR через запятую: " + options.TrustProxy);
    trustedProxies = std::move(*ranges);
    if (auto st = startRelay(); !st) return std::unexpected(st.error());
    if (auto st = loadTLS(); !st) return std::unexpected(st.error());
    auto hp = splitHostPort(options.Addr);
    if (!hp) return std::unexpected(hp.error());
    auto& [host, port] = *hp;
    char* end = nullptr;
    // Example: ":8080" gives 8080, while ":80a", ":" and ":99999" are refused here.
    long p = std::strtol(port.c_str(), &end, 10);
    // Checked for every host: the resolver would wrap a number above 65535.
    if (port.empty() || *end != '\0' || p < 0 || p > 65535)
      return util::fail("listen tcp " + options.Addr + ": unknown port");
    boost::system::error_code ec;
    tcp::endpoint endpoint;
    // An empty host binds the IPv6 wildcard, made dual-stack below, and its port is filled in from
    // p.
    if (host.empty()) {
      endpoint = tcp::endpoint(tcp::v6(), 0);
    } else {
      tcp::resolver resolver(io);
      // passive and numeric_service resolve to a bindable address and accept the port only as a
      // number; the first result is used.
      auto results = resolver.resolve(host, port, tcp::resolver::passive | tcp::resolver::numeric_service, ec);
      if (ec || results.empty()) return util::fail("listen tcp " + options.Addr + ": " + lowerFirst(ec.message()));
      endpoint = results.begin()->endpoint();
    }
    if (host.empty()) endpoint.port(static_cast<std::uint16_t>(p));
    auto bindTo = [&](const tcp::endpoint& ep) {
      acceptor = tcp::acceptor(io);
      acceptor.open(ep.protocol(), ec);
      if (ec) return;
      acceptor.set_option(asio::socket_base::reuse_address(true), ec);
      // Turning v6_only off lets the IPv6 wildcard accept IPv4 too; option errors are overwritten
      // by bind, so only open, bind and listen decide the outcome.
      if (ep.address().is_v6() && ep.address().is_unspecified()) acceptor.set_option(asio::ip::v6_only(false), ec);
      acceptor.bind(ep, ec);
      if (ec) return;
      acceptor.listen(asio::socket_base::max_listen_connections, ec);
    };
    // A wildcard bind that fails for any reason other than address-in-use is retried on the IPv4
    // wildcard with the same port.
    bindTo(endpoint);
    if (ec && host.empty() && ec != asio::error::address_in_use) {  // no IPv6 on this machine
      ec.clear();
      bindTo(tcp::endpoint(tcp::v4(), endpoint.port()));
    }
    if (ec) return util::fail("listen tcp " + options.Addr + ": bind: " + lowerFirst(ec.message()));
    return acceptor.local_endpoint().port();
  }

  asio::awaitable<void> acceptLoop() {
    for (;;) {
      boost::system::error_code ec;
      // Each connection gets its own strand, so its coroutine and timer handlers never run at once
      // on the pool's threads.
      tcp::socket socket = co_await acceptor.async_accept(asio::make_strand(io),
                                                          asio::redirect_error(asio::use_awaitable, ec));
      // Closing the acceptor, as shutdown does, ends the loop here with an event carrying no
      // failure.
      if (ec == asio::error::operation_aborted || !acceptor.is_open()) {
        events.trySend(ServeEvent{});  // an orderly shutdown is not an error
        co_return;
      }
      if (ec) {
        // Running out of descriptors is temporary: wait a little, as the load passes.
        if (ec == asio::error::no_descriptors || ec == asio::error::no_buffer_space ||
            ec == asio::error::connection_aborted) {
          asio::steady_timer pause(io, std::chrono::milliseconds(50));
          co_await pause.async_wait(asio::redirect_error(asio::use_awaitable, ec));
          continue;
        }
        events.trySend(ServeEvent{.failure = util::Error("accept: " + lowerFirst(ec.message()))});
        co_return;
      }
      // A socket whose peer address cannot be read is counted under an empty address.
      auto remote = socket.remote_endpoint(ec);
      std::string remoteHost = ec ? std::string() : remote.address().to_string();
      bool perAddr = !fromTrustedProxy(remoteHost, trustedProxies);
      // Over the limit the socket is closed at once, before it costs anything more.
      if (!conns.take(remoteHost, perAddr)) {
        socket.close(ec);
        continue;
      }
      // Set-up messages are small and answered at once; do not hold them back for coalescing.
      socket.set_option(tcp::no_delay(true), ec);
      auto executor = socket.get_executor();
      // The address and per-address choice go with the socket, because handleConnection releases
      // the slot with the same arguments.
      asio::co_spawn(executor, handleConnection(std::move(socket), std::move(remoteHost), perAddr), asio::detached);
    }
  }

  asio::awaitable<void> handleConnection(tcp::socket socket, std::string remoteHost, bool perAddr) {
    // The guard gives the slot back however the coroutine ends, also when its frame is destroyed
    // while suspended; it refers to remoteHost in the same frame.
    struct Slot {
      connCount& conns;
      const std::string& addr;
      bool perAddr;
      ~Slot() { conns.release(addr, perAddr); }
    } slot{conns, remoteHost, perAddr};
    boost::system::error_code ec;
    // A null context means plain HTTP; the context is read once, so a reload during this
    // connection does not affect it.
    std::shared_ptr<asio::ssl::context> context = currentTLS();
    if (!context) {
      co_await serveHttp(std::move(socket), remoteHost);
      co_return;
    }
    beast::ssl_stream<tcp::socket> stream(std::move(socket), *context);
    asio::steady_timer deadline(stream.get_executor());
    // A handshake that outlasts the header timeout has its socket closed, which fails the
    // handshake.
    closeAfter(deadline, beast::get_lowest_layer(stream), timing.headerTimeout);
    co_await stream.async_handshake(asio::ssl::stream_base::server, asio::redirect_error(asio::use_awaitable, ec));
    deadline.cancel();
    if (ec) co_return;
    co_await serveHttp(std::move(stream), remoteHost);
  }

  template <class Socket>
  static void closeAfter(asio::steady_timer& timer, Socket& socket, std::chrono::steady_clock::duration d) {
    timer.expires_after(d);
    timer.async_wait([&socket](boost::system::error_code ec) {
      if (!ec) socket.close(ec);
    });
  }

  template <class Stream>
  asio::awaitable<void> serveHttp(Stream stream, std::string remoteHost) {
    beast::flat_buffer buffer;
    asio::steady_timer deadline(stream.get_executor());
    for (;;) {
      http::request_parser<http::string_body> parser;
      // Headers are capped at 16 KiB and bodies at 1 MiB; a larger request ends the connection
      // without a response.
      parser.header_limit(16 * 1024);
      parser.body_limit(1024 * 1024);
      boost::system::error_code ec;
      // The header timeout covers each whole request read, including the idle wait between
      // keep-alive requests.
      closeAfter(deadline, beast::get_lowest_layer(stream), timing.headerTimeout);
      co_await http::async_read(stream, buffer, parser, asio::redirect_error(asio::use_awaitable, ec));
      deadline.cancel();
      if (ec) co_return;
      HttpRequest req = parser.release();

      std::string_view target(req.target().data(), req.target().size());
      // The query string is cut off before matching, so "/ws?x=1" still reaches the WebSocket
      // path.
      std::string_view path = target.substr(0, target.find('?'));
      HttpResponse res;
      if (path == "/ws") {
        auto forwarded = req["X-Forwarded-For"];
        // The attempt limit counts the forwarded client address, while the connection count in
        // acceptLoop used the socket's peer.
        std::string ip = clientIP(std::string_view(forwarded.data(), forwarded.size()), remoteHost, trustedProxies);
        if (!limiter.allow(ip)) {
          res = textResponse(req, http::status::too_many_requests, "too many connections\n");
        } else if (!websocket::is_upgrade(req)) {
          res = textResponse(req, http::status::bad_request, "Bad Request\n");
        } else {
          // From here the stream belongs to the connection; it is tracked so shutdown can close
          // it, and untracked when run returns, which also wakes shutdown's wait.
          auto conn = std::make_shared<wsConn<Stream>>(std::move(stream), registry, timing);
          track(conn);
          buffer = beast::flat_buffer();  // an idle connection keeps nothing of its upgrade
          co_await conn->run(std::move(req));
          untrack(conn.get());
          co_return;
        }
      } else if (path == "/healthz") {
        res = textResponse(req, http::status::ok, "ok");
      } else if (const Routes::Route* route = routes.find(path)) {
        auto forwarded = req["X-Forwarded-For"];
        std::string client = clientIP(std::string_view(forwarded.data(), forwarded.size()), remoteHost, trustedProxies);
        if (route->blocking) {
          // Runs on a worker; the connection's coroutine resumes on its own strand afterwards.
          res = co_await asio::co_spawn(workers, runOnWorker(route, &req, client), asio::use_awaitable);
        } else {
          res = route->handler(req, client);
        }
        // prepare_payload sets the body length whatever the handler returned.
        res.prepare_payload();
      } else {
        res = textResponse(req, http::status::not_found, "404 page not found\n");
      }
      // Example: an HTTP/1.0 request without keep-alive gets its response, then the send side is
      // shut down and the loop ends.
      bool keepAlive = res.keep_alive();
      // The write deadline closes the socket if the client stops reading the response.
      closeAfter(deadline, beast::get_lowest_layer(stream), timing.writeDeadline);
      co_await http::async_write(stream, res, asio::redirect_error(asio::use_awaitable, ec));
      deadline.cancel();
      if (ec || !keepAlive) {
        beast::get_lowest_layer(stream).shutdown(tcp::socket::shutdown_send, ec);
        co_return;
      }
    }
  }

  // Arguments, not captures: a coroutine lambda's captures would go with the lambda.
  static asio::awaitable<HttpResponse> runOnWorker(const Routes::Route* route, const HttpRequest* req,
                                                   std::string client) {
    // req points into the serveHttp frame, which stays suspended until this result arrives, so it
    // is still valid here.
    co_return route->handler(*req, client);
  }

  // Only a weak pointer is kept, so tracking never holds a connection open; the raw pointer is the
  // key that untrack removes.
  void track(const std::shared_ptr<client>& c) {
    std::lock_guard lock(liveMu);
    live.emplace(c.get(), c);
  }

  void untrack(client* c) {
    {
      std::lock_guard lock(liveMu);
      live.erase(c);
    }
    // Notified after the lock is released, so shutdown's waiter can take the lock at once.
    liveGone.notify_all();
  }

  // Sweeps once per limiter window, so a bucket outlives its window by at most about one more
  // window.
  asio::awaitable<void> sweepLoop() {
    asio::steady_timer tick(io);
    for (;;) {
      tick.expires_after(timing.limiterWindow);
      boost::system::error_code ec;
      co_await tick.async_wait(asio::redirect_error(asio::use_awaitable, ec));
      if (ec || stopping) co_return;
      limiter.sweep();
    }
  }

  util::Status serve(std::stop_token stop) {
    util::logf("[signal] сервер слушает на {} (tls={}, лимит={}/мин, trust-proxy={})", options.Addr, useTLS(),
               options.RatePerMin > 0 ? options.RatePerMin : kDefaultRate, !trustedProxies.empty());
    auto work = asio::make_work_guard(io);
    asio::co_spawn(io, acceptLoop(), asio::detached);
    asio::co_spawn(io, sweepLoop(), asio::detached);
    if (options.ReloadTLSOnHangup && useTLS()) asio::co_spawn(io, reloadOnHangup(), asio::detached);
    // One io thread per hardware thread, and at least one because hardware_concurrency may report
    // 0.
    unsigned threads = std::max(1u, std::thread::hardware_concurrency());
    std::vector<std::jthread> pool;
    for (unsigned i = 0; i < threads; ++i) pool.emplace_back([this] { io.run(); });

    // A stop already requested runs the callback at once; events has room for both the stop and
    // the accept loop's end, and the first received decides.
    std::stop_callback onStop(stop, [this] { events.trySend(ServeEvent{.stopRequested = true}); });
    ServeEvent first = *events.recv().value;  // whichever comes first: a stop or the accept loop's end
    std::optional<util::Error> failure = first.failure;
    // Only a requested stop closes connections and waits for them; after an accept failure the io
    // threads are stopped directly.
    if (!failure && stop.stop_requested()) {
      util::logLine("[signal] остановка сервера…");
      shutdown();
    }
    stopping = true;
    // Releasing the work guard and stopping io lets each pool thread return from run, and clearing
    // the vector joins them.
    work.reset();
    io.stop();
    pool.clear();  // joins
    workers.join();  // a blocking handler still running finishes; none starts any more
    if (turnRelay) turnRelay->Close();
    if (failure) return std::unexpected(*failure);
    return {};
  }

  // Stops accepting, closes every WebSocket and waits up to the shutdown limit for them to end.
  void shutdown() {
    // Closing the acceptor is posted because the accept loop uses it on io threads; liveMu is held
    // while closing, so untrack cannot change live during the walk, and wait_for releases it until
    // live is empty or shutdownLimit passes.
    stopping = true;
    asio::post(io, [this] {
      boost::system::error_code ec;
      acceptor.close(ec);
    });
    std::unique_lock lock(liveMu);
    for (auto& [ptr, weak] : live)
      if (auto c = weak.lock()) c->closeConn();
    liveGone.wait_for(lock, timing.shutdownLimit, [this] { return live.empty(); });
  }

  Options options;
  Timing timing;
  connLimiter limiter;
  connCount conns;  // before io: connections still open when io goes give their slots back
  asio::io_context io;
  tcp::acceptor acceptor{io};
  std::vector<util::NetRange> trustedProxies;  // set by listen
  std::mutex tlsMu;                            // guards tls
  std::shared_ptr<asio::ssl::context> tls;     // null without TLS
  hub registry;
  Routes routes;
  asio::thread_pool workers{kWorkerThreads};  // the blocking routes
  std::atomic<bool> stopping{false};
  // The accept loop's end (with its failure, if any) or a stop request, whichever comes first.
  struct ServeEvent {
    bool stopRequested = false;
    std::optional<util::Error> failure;
  };
  // Room for two: the stop callback's event and the accept loop's event.
  util::Chan<ServeEvent> events{2};
  std::unique_ptr<relay::Server> turnRelay;  // closed when serving ends or the server goes

  std::mutex liveMu;  // guards live
  std::condition_variable liveGone;
  std::unordered_map<client*, std::weak_ptr<client>> live;
};

// Extra routes are added at construction, before Listen, so the table is complete before any
// request is served.
Server::Server(Options options, Timing timing) : impl_(std::make_unique<Impl>(std::move(options), timing)) {
  if (impl_->options.Extra) impl_->options.Extra(impl_->routes);
}

Server::~Server() = default;

util::Result<std::uint16_t> Server::Listen() { return impl_->listen(); }

util::Status Server::Serve(std::stop_token stop) { return impl_->serve(std::move(stop)); }

// Builds a server, listens and serves until stop; a listen failure returns before serving.
util::Status Run(std::stop_token stop, Options options) {
  Server server(std::move(options));
  if (auto port = server.Listen(); !port) return std::unexpected(port.error());
  return server.Serve(std::move(stop));
}

// A default stop_token has no stop state, so this serves until the accept loop ends.
util::Status ListenAndServe(const std::string& addr) { return Run(std::stop_token{}, Options{.Addr = addr}); }

}  // namespace velmo::signal
