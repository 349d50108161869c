#pragma once
// The load: registered hosts held open, and viewers that pair with them one after another.
// Everything runs as coroutines on one io_context driven by one thread, so the bookkeeping
// below needs no locks.

#include <utility>  // before asio/awaitable.hpp

#include <boost/asio/awaitable.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/websocket/stream.hpp>

#include <chrono>
#include <cstddef>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace velmo::bench {

namespace asio = boost::asio;
using Clock = std::chrono::steady_clock;

struct HostPhase {
  std::size_t registered = 0;
  std::size_t failed = 0;
  Clock::duration elapsed{};  // first connect to last "registered"
};

struct PairingPhase {
  std::size_t started = 0;
  std::size_t completed = 0;    // went through the whole set-up and closed
  std::size_t refused = 0;      // "error" from the server or a refused "connect-response"
  std::size_t failed = 0;       // network error or the 10-second watchdog
  Clock::duration elapsed{};    // first viewer started to last one finished
  std::vector<double> forwardMicros;  // connect-request sent → host received, per pairing
  std::vector<double> setupMicros;    // connect-request sent → the host's last candidate received
};

class Load {
 public:
  Load(asio::io_context& io, asio::ip::tcp::endpoint server);
  ~Load();

  // Opens n hosts, at most `inflight` of them between connect and "registered" at a time,
  // and returns once each has registered or failed. The hosts stay open.
  asio::awaitable<HostPhase> openHosts(std::size_t n, std::size_t inflight);

  // Starts m viewers at `perSecond`, viewer i asking for host i mod hosts, and returns once
  // every one has finished.
  asio::awaitable<PairingPhase> pairViewers(std::size_t m, double perSecond);

  std::size_t hostsOpen() const { return hostsOpen_; }

  // Error texts seen, with how often.
  const std::map<std::string, std::size_t>& errors() const { return errors_; }

 private:
  struct Host;
  using Socket = boost::beast::websocket::stream<asio::ip::tcp::socket>;

  asio::awaitable<void> runHost(Host& host);
  asio::awaitable<void> runViewer(std::size_t index, std::string hostID);
  void hostArrival(const std::string& viewerName);
  void noteError(const std::string& what);

  asio::io_context& io_;
  asio::ip::tcp::endpoint server_;
  std::vector<std::unique_ptr<Host>> hosts_;
  std::size_t hostsOpen_ = 0;
  std::size_t connecting_ = 0;
  asio::steady_timer progress_;  // woken whenever a host or viewer finishes a stage
  HostPhase hostPhase_;
  Clock::time_point lastRegistered_{};

  PairingPhase pairing_;
  std::vector<Clock::time_point> requestSent_;
  std::size_t viewersDone_ = 0;
  Clock::time_point lastViewerDone_{};
  std::map<std::string, std::size_t> errors_;
};

}  // namespace velmo::bench
