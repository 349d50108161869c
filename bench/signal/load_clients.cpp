/*
 * Generates signalling load over WebSocket: openHosts spawns host coroutines that connect,
 * register and answer each connect request and offer with canned messages; pairViewers then spawns
 * viewer coroutines at a fixed rate that each pair with a registered host and record timings. All
 * coroutines share the Load's counters and one timer, progress_: each finished stage cancels it,
 * and the waiting phase loop re-arms it and rechecks its count. pairViewers uses the IDs openHosts
 * stored, and the hosts stay open to serve viewers.
 */
#include "load_clients.hpp"

#include <netinet/in.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/websocket.hpp>

#include <charconv>
#include <optional>

#include "proto/signal_msg.hpp"

namespace velmo::bench {

namespace beast = boost::beast;
namespace websocket = beast::websocket;
using asio::use_awaitable;
using proto::SignalMsg;

namespace {

// Set-up messages of roughly the size real peers send: an SDP of about a kilobyte and
// candidates of a hundred bytes or so.
std::string sampleSDP(std::string_view role) {
  // The role string becomes the ice-ufrag, then fixed lines pad the text to at least 1000 bytes.
  std::string sdp = "v=0\r\no=- 4611731400430051336 2 IN IP4 127.0.0.1\r\ns=-\r\nt=0 0\r\n";
  sdp += "a=group:BUNDLE 0\r\na=msid-semantic: WMS\r\nm=application 9 UDP/DTLS/SCTP webrtc-datachannel\r\n";
  sdp += "c=IN IP4 0.0.0.0\r\na=ice-ufrag:" + std::string(role) + "\r\na=ice-pwd:0123456789abcdefghijklmn\r\n";
  while (sdp.size() < 1000) sdp += "a=fingerprint:sha-256 AB:CD:EF:01:23:45:67:89:AB:CD:EF:01:23:45:67:89\r\n";
  return sdp;
}

const std::string kCandidate =
    R"({"candidate":"candidate:842163049 1 udp 1677729535 192.0.2.7 50123 typ srflx raddr 10.0.0.7 rport 50123","sdpMid":"0","sdpMLineIndex":0})";

// Messages are built into named variables before any co_await: GCC 12 destroys aggregate
// temporaries of a co_await expression twice.
template <class Socket>
asio::awaitable<void> sendText(Socket& ws, const std::string& text) {
  // asio::buffer refers to the caller's string, which must live until the write completes; callers
  // pass named strings held in their coroutine frame.
  ws.text(true);
  co_await ws.async_write(asio::buffer(text), use_awaitable);
}

// The next message that decodes.
// Connects from a loopback source address of its own per group of connections. With every
// connection from 127.0.0.1 to one server port, most of the ephemeral port range ends up in
// use and the kernel's search for a free port costs more with each connect; that search
// is the generator's cost, not the server's.
asio::awaitable<void> connectFrom(asio::ip::tcp::socket& socket, const asio::ip::tcp::endpoint& server,
                                  std::uint8_t group) {
  using BindNoPort = asio::detail::socket_option::boolean<IPPROTO_IP, IP_BIND_ADDRESS_NO_PORT>;
  socket.open(asio::ip::tcp::v4());
  socket.set_option(BindNoPort(true));  // the port is chosen at connect, per destination
  socket.bind({asio::ip::address_v4({127, 0, 1, group}), 0});
  co_await socket.async_connect(server, use_awaitable);
  socket.set_option(asio::ip::tcp::no_delay(true));  // no delay of our own making
}

// Clears the buffer so each read holds one message, and skips frames that do not decode; read
// errors leave as system_error from use_awaitable.
template <class Socket>
asio::awaitable<SignalMsg> readMsg(Socket& ws, beast::flat_buffer& buffer) {
  for (;;) {
    buffer.clear();
    co_await ws.async_read(buffer, use_awaitable);
    auto data = buffer.cdata();
    if (auto m = proto::unmarshalSignal(std::string_view(static_cast<const char*>(data.data()), data.size())))
      co_return std::move(*m);
  }
}

}  // namespace

// Held through unique_ptr in hosts_, so its address stays fixed for the coroutine referring to it
// even when hosts_ grows.
struct Load::Host {
  explicit Host(asio::io_context& io, std::size_t i) : ws(io), index(i) {}
  Socket ws;
  beast::flat_buffer buffer;
  std::size_t index;
  std::string id;  // empty until "registered"
};

Load::Load(asio::io_context& io, asio::ip::tcp::endpoint server)
    : io_(io), server_(std::move(server)), progress_(io) {}

Load::~Load() = default;

void Load::noteError(const std::string& what) { ++errors_[what]; }

asio::awaitable<HostPhase> Load::openHosts(std::size_t n, std::size_t inflight) {
  // A finished stage's cancel wakes this wait with an error that redirect_error swallows; the
  // loops around it recheck their count.
  auto wait = [this]() -> asio::awaitable<void> {
    progress_.expires_at(Clock::time_point::max());
    beast::error_code ec;
    co_await progress_.async_wait(asio::redirect_error(use_awaitable, ec));
  };
  auto start = Clock::now();
  hosts_.reserve(hosts_.size() + n);
  // At most inflight hosts sit between connect and registration; indexes restart at 0 on each
  // call, and so do address groups.
  for (std::size_t i = 0; i < n; ++i) {
    while (connecting_ >= inflight) co_await wait();
    hosts_.push_back(std::make_unique<Host>(io_, i));
    ++connecting_;
    asio::co_spawn(io_, runHost(*hosts_.back()), asio::detached);
  }
  while (connecting_ > 0) co_await wait();
  hostPhase_.elapsed = lastRegistered_ - start;
  co_return hostPhase_;
}

asio::awaitable<void> Load::runHost(Host& host) {
  const std::string hello = proto::marshal(SignalMsg{.Type = "register", .Name = "load host " + std::to_string(host.index)});
  const std::string accept = proto::marshal(
      SignalMsg{.Type = "connect-response", .Accepted = true, .Perms = proto::Permissions{.View = true, .Control = true}});
  const std::string answer = proto::marshal(SignalMsg{.Type = "answer", .SDP = sampleSDP("host")});
  const std::string candidate = proto::marshal(SignalMsg{.Type = "candidate", .Candidate = kCandidate});
  // A server out of descriptors leaves connects in its backlog; such a host gives up.
  asio::steady_timer watchdog(io_);
  // Closing the socket makes the pending connect, handshake or read fail; cancelled on
  // registration, the watchdog bounds only getting registered.
  watchdog.expires_after(std::chrono::seconds(10));
  watchdog.async_wait([&host](beast::error_code ec) {
    if (!ec) host.ws.next_layer().close(ec);
  });
  try {
    co_await connectFrom(host.ws.next_layer(), server_, static_cast<std::uint8_t>(1 + host.index / 4096));
    co_await host.ws.async_handshake("127.0.0.1", "/ws", use_awaitable);
    co_await sendText(host.ws, hello);
    for (;;) {
      SignalMsg m = co_await readMsg(host.ws, host.buffer);
      // Only the first "registered" counts: it moves the host from connecting_ to hostsOpen_ and
      // wakes openHosts.
      if (m.Type == proto::msg::Registered && host.id.empty()) {
        host.id = m.HostID;
        watchdog.cancel();
        ++hostPhase_.registered;
        ++hostsOpen_;
        --connecting_;
        lastRegistered_ = Clock::now();
        progress_.cancel();
      } else if (m.Type == proto::msg::ConnectRequest) {
        hostArrival(m.Name);
        co_await sendText(host.ws, accept);
      } else if (m.Type == proto::msg::Offer) {
        co_await sendText(host.ws, answer);
        co_await sendText(host.ws, candidate);
        co_await sendText(host.ws, candidate);
      }
    }
  } catch (const boost::system::system_error& e) {
    // The loop ends only by exception; a system_error lands here with its text.
    noteError("host: " + e.code().message());
  }
  watchdog.cancel();
  // An unregistered host still holds a place in connecting_, so it frees it and wakes openHosts; a
  // registered one only leaves hostsOpen_.
  if (host.id.empty()) {
    ++hostPhase_.failed;
    --connecting_;
    progress_.cancel();
  } else {
    --hostsOpen_;
  }
}

// Parses the index back out of the name runViewer builds: "v17" gives 17 and records now minus
// requestSent_[17]. Names of another form, or indexes beyond this phase's viewers, are ignored.
void Load::hostArrival(const std::string& viewerName) {
  auto now = Clock::now();
  std::size_t index = 0;
  if (viewerName.size() < 2 || viewerName[0] != 'v') return;
  auto [end, ec] = std::from_chars(viewerName.data() + 1, viewerName.data() + viewerName.size(), index);
  if (ec != std::errc() || index >= requestSent_.size()) return;
  pairing_.forwardMicros.push_back(std::chrono::duration<double, std::micro>(now - requestSent_[index]).count());
}

asio::awaitable<PairingPhase> Load::pairViewers(std::size_t m, double perSecond) {
  std::vector<std::string> ids;
  for (const auto& h : hosts_)
    if (!h->id.empty()) ids.push_back(h->id);
  pairing_ = {};
  viewersDone_ = 0;
  if (ids.empty()) co_return pairing_;
  // Sized to m so runViewer and hostArrival can index by viewer.
  requestSent_.assign(m, Clock::time_point{});
  pairing_.forwardMicros.reserve(m);

  auto start = Clock::now();
  // Viewer i is due at start + i × period: at 500 per second the period is 2 ms and viewer 10 is
  // due at 20 ms. An overdue viewer starts at once, so a late loop sends a burst.
  auto period = std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(1.0 / perSecond));
  asio::steady_timer pace(io_);
  for (std::size_t i = 0; i < m; ++i) {
    auto due = start + period * static_cast<long>(i);
    if (due > Clock::now()) {
      pace.expires_at(due);
      co_await pace.async_wait(use_awaitable);
    }
    ++pairing_.started;
    asio::co_spawn(io_, runViewer(i, ids[i % ids.size()]), asio::detached);
  }
  while (viewersDone_ < m) {
    progress_.expires_at(Clock::time_point::max());
    beast::error_code ec;
    co_await progress_.async_wait(asio::redirect_error(use_awaitable, ec));
  }
  pairing_.elapsed = lastViewerDone_ - start;
  co_return pairing_;
}

asio::awaitable<void> Load::runViewer(std::size_t index, std::string hostID) {
  const std::string request =
      proto::marshal(SignalMsg{.Type = "connect-request", .HostID = hostID, .Name = "v" + std::to_string(index)});
  const std::string offer = proto::marshal(SignalMsg{.Type = "offer", .SDP = sampleSDP("viewer")});
  const std::string candidate = proto::marshal(SignalMsg{.Type = "candidate", .Candidate = kCandidate});
  Socket ws(io_);
  beast::flat_buffer buffer;
  asio::steady_timer watchdog(io_);
  watchdog.expires_after(std::chrono::seconds(10));
  watchdog.async_wait([&ws](beast::error_code ec) {
    if (!ec) ws.next_layer().close(ec);
  });
  try {
    co_await connectFrom(ws.next_layer(), server_, static_cast<std::uint8_t>(200 + index % 8));
    co_await ws.async_handshake("127.0.0.1", "/ws", use_awaitable);
    // Stamped after the handshake, so forwarding and set-up times leave out connect and handshake.
    requestSent_[index] = Clock::now();
    co_await sendText(ws, request);

    SignalMsg m = co_await readMsg(ws, buffer);
    // Anything but an accepted connect-response counts as refused, with the server's reason kept
    // in the error text when there is one.
    if (m.Type != proto::msg::ConnectResponse || !m.Accepted) {
      ++pairing_.refused;
      noteError("viewer: got " + m.Type + (m.Reason.empty() ? "" : " " + m.Reason));
      co_await ws.async_close(websocket::close_code::normal, use_awaitable);
    } else {
      co_await sendText(ws, offer);
      // The answer counts as one of the three and triggers this side's two candidates, once; a
      // second answer or any other type fails the viewer.
      int expected = 3;  // the answer and two candidates
      bool answered = false;
      while (expected > 0) {
        m = co_await readMsg(ws, buffer);
        if (m.Type == proto::msg::Answer && !answered) {
          answered = true;
          co_await sendText(ws, candidate);
          co_await sendText(ws, candidate);
        } else if (m.Type != proto::msg::Candidate) {
          throw boost::system::system_error(boost::asio::error::operation_aborted, "unexpected " + m.Type);
        }
        --expected;
      }
      pairing_.setupMicros.push_back(
          std::chrono::duration<double, std::micro>(Clock::now() - requestSent_[index]).count());
      co_await ws.async_close(websocket::close_code::normal, use_awaitable);
      ++pairing_.completed;
    }
  } catch (const boost::system::system_error& e) {
    ++pairing_.failed;
    noteError("viewer: " + std::string(e.what()));
  }
  watchdog.cancel();
  // Counted on every outcome handled above, then pairViewers is woken to recheck.
  ++viewersDone_;
  lastViewerDone_ = Clock::now();
  progress_.cancel();
}

}  // namespace velmo::bench
