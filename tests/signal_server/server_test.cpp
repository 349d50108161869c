// The server over real sockets on 127.0.0.1.
#include "signal/server.hpp"

#include <gtest/gtest.h>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/streambuf.hpp>
#include <boost/beast/http.hpp>

#include <cstdlib>
#include <filesystem>

#include "device/identity.hpp"
#include "device/proof.hpp"
#include "signal/hub.hpp"
#include "support/rendezvous.hpp"
#include "raw_ws.hpp"
#include "ws_client.hpp"

using namespace std::chrono_literals;
using namespace velmo;
using proto::SignalMsg;
using test::WsClient;
using test::frame;
using test::kRawUpgrade;

namespace {

namespace http = boost::beast::http;

// One plain HTTP request; returns status and body.
std::pair<unsigned, std::string> httpGet(std::uint16_t port, const std::string& target,
                                         http::verb verb = http::verb::get) {
  // Each call uses its own io_context and blocking calls, so tests need no event loop of their
  // own.
  boost::asio::io_context io;
  boost::asio::ip::tcp::socket socket(io);
  socket.connect({boost::asio::ip::make_address("127.0.0.1"), port});
  http::request<http::string_body> req(verb, target, 11);
  req.set(http::field::host, "127.0.0.1");
  http::write(socket, req);
  boost::beast::flat_buffer buffer;
  http::response<http::string_body> res;
  // Reads one whole response, body included, into a fresh buffer.
  http::read(socket, buffer, res);
  return {res.result_int(), res.body()};
}

// A raw WebSocket upgrade request; returns the status line's code and the body, if any.
std::pair<unsigned, std::string> upgradeAttempt(std::uint16_t port, const std::string& forwardedFor = "") {
  boost::asio::io_context io;
  boost::asio::ip::tcp::socket socket(io);
  socket.connect({boost::asio::ip::make_address("127.0.0.1"), port});
  http::request<http::empty_body> req(http::verb::get, "/ws", 11);
  req.set(http::field::host, "127.0.0.1");
  req.set(http::field::upgrade, "websocket");
  req.set(http::field::connection, "Upgrade");
  req.set(http::field::sec_websocket_key, "dGhlIHNhbXBsZSBub25jZQ==");
  req.set(http::field::sec_websocket_version, "13");
  // The header is added only when asked for, so default attempts carry no forwarded list.
  if (!forwardedFor.empty()) req.set("X-Forwarded-For", forwardedFor);
  http::write(socket, req);
  boost::beast::flat_buffer buffer;
  http::response_parser<http::string_body> parser;
  // Only the header is read: a 101 has no body, and the socket turns into a WebSocket once the
  // exchange is done.
  http::read_header(socket, buffer, parser);
  unsigned status = parser.get().result_int();
  // Refusals such as 429 carry a text body, which the tests compare.
  if (status != 101) http::read(socket, buffer, parser);
  return {status, parser.get().body()};
}

// Uses EXPECT rather than ASSERT so a failed registration returns an empty ID and the caller's
// test goes on.
std::string registerHost(WsClient& c, const std::string& desired = "", const std::string& key = "") {
  c.send(SignalMsg{.Type = "register", .Name = "Lab", .DeviceKey = key, .DesiredID = desired});
  auto m = c.recv();
  EXPECT_TRUE(m && m->Type == "registered");
  return m ? m->HostID : "";
}

}  // namespace

// The Extra hook adds a route next to the built-in ones. Paths match exactly, since "/healthz/" is
// not found. /healthz answers POST as well as GET, and a plain GET on /ws is refused with 400
// because it is not an upgrade.
TEST(Server, HealthzAnyMethodAndNotFound) {
  test::Rendezvous server({.Extra = [](signal::Routes& r) {
    r.Handle("/hello", [](const signal::HttpRequest& req) {
      signal::HttpResponse res(http::status::ok, req.version());
      res.body() = "hi";
      return res;
    });
  }});
  ASSERT_TRUE(server.ok()) << server.error();
  EXPECT_EQ(httpGet(server.port(), "/healthz"), (std::pair<unsigned, std::string>{200, "ok"}));
  EXPECT_EQ(httpGet(server.port(), "/healthz", http::verb::post).first, 200u);
  EXPECT_EQ(httpGet(server.port(), "/healthz/").first, 404u);
  EXPECT_EQ(httpGet(server.port(), "/").first, 404u);
  EXPECT_EQ(httpGet(server.port(), "/hello"), (std::pair<unsigned, std::string>{200, "hi"}));
  EXPECT_EQ(httpGet(server.port(), "/ws").first, 400u) << "a plain request on /ws is not an upgrade";
}

TEST(Server, PairsAViewerWithAHostEndToEnd) {
  test::Rendezvous server;
  ASSERT_TRUE(server.ok()) << server.error();
  WsClient host(server.port(), {}), viewer(server.port(), {});
  ASSERT_TRUE(host.ok() && viewer.ok());
  std::string id = registerHost(host);

  viewer.send(SignalMsg{.Type = "connect-request", .HostID = id, .Name = "Вася"});
  auto request = host.recv();
  ASSERT_TRUE(request);
  EXPECT_EQ(request->Name, "Вася");
  host.send(SignalMsg{.Type = "connect-response", .Accepted = true, .Perms = proto::Permissions{.View = true}});
  auto accepted = viewer.recv();
  ASSERT_TRUE(accepted);
  // With no TURN relay set up, the accepted viewer gets a single ICE entry: the default STUN URL,
  // with no credential.
  EXPECT_EQ(accepted->HostKind, "computer");
  ASSERT_EQ(accepted->ICEServers.size(), 1u);
  EXPECT_EQ(accepted->ICEServers[0].URLs.at(0), proto::DefaultSTUNURL);
  EXPECT_TRUE(accepted->ICEServers[0].Username.empty());

  // The host vanishes without a goodbye: the viewer hears "peer-left" and the ID is free.
  host.abort();
  auto left = viewer.recv();
  ASSERT_TRUE(left);
  EXPECT_EQ(left->Type, "peer-left");
  WsClient late(server.port(), {});
  late.send(SignalMsg{.Type = "connect-request", .HostID = id});
  EXPECT_EQ(late.recv()->Reason, "not-found");
}

TEST(Server, SameDeviceReRegisterClosesTheOldConnection) {
  test::Rendezvous server;
  ASSERT_TRUE(server.ok()) << server.error();
  // A seed of kSeedSize bytes all set to 9 gives the same identity and connection ID on every run.
  auto identity = device::Identity::fromSeed(std::vector<std::uint8_t>(device::kSeedSize, 9));
  ASSERT_TRUE(identity);
  const std::string id = identity->ConnectionID();
  // Builds a fresh proof on each call, so every registration is signed over the current Unix time.
  auto proven = [&] {
    auto now = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch());
    return SignalMsg{.Type = "register", .Name = "Lab", .DeviceKey = identity->Key(), .DesiredID = id,
                     .KeyProof = device::registrationProof(*identity, now.count()), .KeyTime = now.count()};
  };
  WsClient first(server.port(), {}), viewer(server.port(), {});
  first.send(proven());
  auto granted = first.recv();
  ASSERT_TRUE(granted);
  EXPECT_EQ(granted->HostID, id);
  viewer.send(SignalMsg{.Type = "connect-request", .HostID = id});
  // The host receiving the viewer's connect-request shows the pair exists before the second
  // registration takes over.
  ASSERT_TRUE(first.recv());

  // A second connection with a valid proof for the same ID gets that ID. The server closes the
  // first connection, and its viewer hears "peer-left".
  WsClient second(server.port(), {});
  second.send(proven());
  granted = second.recv();
  ASSERT_TRUE(granted);
  EXPECT_EQ(granted->HostID, id);
  EXPECT_TRUE(first.waitClosed());
  auto left = viewer.recv();
  ASSERT_TRUE(left);
  EXPECT_EQ(left->Type, "peer-left");

  // The key alone, without the proof, takes nothing.
  WsClient intruder(server.port(), {});
  // The device key without a proof and time is granted a different, still valid ID.
  std::string other = registerHost(intruder, id, identity->Key());
  EXPECT_NE(other, id);
  EXPECT_TRUE(signal::isValidID(other));
}

TEST(Server, MessageSizeLimitAndUndecodableText) {
  test::Rendezvous server;
  ASSERT_TRUE(server.ok()) << server.error();
  WsClient c(server.port(), {});
  // None of these three is a usable message. The server skips them without replying or closing,
  // which the later "registered" reply shows.
  c.send("not json at all");
  c.send("[1,2,3]");
  c.send(R"({"type":7})");
  // Exactly the limit: a valid register padded with an unknown key.
  std::string prefix = R"({"type":"register","pad":")", suffix = R"("})";
  // The filler length makes the whole text exactly kReadLimit bytes; the unknown "pad" key is
  // ignored, so this is an ordinary register.
  std::string padded = prefix + std::string(signal::kReadLimit - prefix.size() - suffix.size(), 'x') + suffix;
  ASSERT_EQ(padded.size(), signal::kReadLimit);
  c.send(padded);
  auto reply = c.recv();
  ASSERT_TRUE(reply) << "the garbage before was skipped and the full-size message handled";
  EXPECT_EQ(reply->Type, "registered");

  // One byte more than the limit, and the server closes the connection.
  std::string tooBig = prefix + std::string(signal::kReadLimit + 1 - prefix.size() - suffix.size(), 'x') + suffix;
  c.send(tooBig);
  EXPECT_TRUE(c.waitClosed());
}

TEST(Server, LimiterRefusesOverTheRateAndForgivesAfterTheWindow) {
  signal::Timing timing;
  timing.limiterWindow = 1s;  // the four attempts must fit in it even on a loaded machine
  // Allows three upgrades per one-second window. Each attempt's socket is closed when
  // upgradeAttempt returns, so only the count matters, not open connections.
  test::Rendezvous server({.RatePerMin = 3}, timing);
  ASSERT_TRUE(server.ok()) << server.error();
  for (int i = 0; i < 3; ++i) EXPECT_EQ(upgradeAttempt(server.port()).first, 101u) << i;
  // The fourth attempt inside the window is refused with 429 and this exact body.
  EXPECT_EQ(upgradeAttempt(server.port()), (std::pair<unsigned, std::string>{429, "too many connections\n"}));
  // Sleeping past the one-second window resets the count, so a new client is let in.
  std::this_thread::sleep_for(1100ms);
  EXPECT_TRUE(WsClient(server.port(), {}).ok());
}

TEST(Server, LimiterDefaultIs120AndCountsForwardedAddressesOnlyFromATrustedProxy) {
  for (const char* proxies : {"", "10.9.0.0/16", "127.0.0.0/8"}) {
    SCOPED_TRACE(proxies);
    bool trusted = std::string_view(proxies) == "127.0.0.0/8";
    test::Rendezvous server({.TrustProxy = proxies});
    ASSERT_TRUE(server.ok()) << server.error();
    // Whatever the client writes left of the address our proxy appended changes nothing.
    for (int i = 0; i < 120; ++i)
      ASSERT_EQ(upgradeAttempt(server.port(), "198.51.100." + std::to_string(i) + ", 203.0.113.9").first, 101u) << i;
    EXPECT_EQ(upgradeAttempt(server.port(), "198.51.100.7, 203.0.113.9").first, 429u);
    // Another forwarded address is another client only behind a trusted proxy.
    EXPECT_EQ(upgradeAttempt(server.port(), "198.51.100.7").first, trusted ? 101u : 429u);
  }
  // A prefix of 33 cannot be parsed, so the server fails to start.
  test::Rendezvous badList({.TrustProxy = "10.0.0.0/33"});
  EXPECT_FALSE(badList.ok());
}

TEST(Server, AClientThatStopsAnsweringPingsIsCutOff) {
  signal::Timing timing;
  // Pings every 50ms with a 300ms read deadline; the 600ms sleep below goes well past it.
  timing.pingPeriod = 50ms;
  timing.readDeadline = 300ms;
  test::Rendezvous server({}, timing);
  ASSERT_TRUE(server.ok()) << server.error();

  // Upgrade by hand and then never read or answer: no pongs, so the deadline passes.
  boost::asio::io_context io;
  boost::asio::ip::tcp::socket mute(io);
  mute.connect({boost::asio::ip::make_address("127.0.0.1"), server.port()});
  boost::asio::write(mute, boost::asio::buffer(kRawUpgrade));

  WsClient alive(server.port(), {});  // answers pings by itself
  std::this_thread::sleep_for(600ms);
  // The mute socket was closed by the server: reading eventually hits end of stream.
  boost::system::error_code ec;
  std::array<char, 4096> sink;
  // Drains the 101 response and any queued pings; up to 100 reads until the server's close shows
  // up as an error.
  for (int i = 0; i < 100 && !ec; ++i) mute.read_some(boost::asio::buffer(sink), ec);
  // A close shows as end of stream, or as a reset when the peer still had unread data.
  EXPECT_TRUE(ec == boost::asio::error::eof || ec == boost::asio::error::connection_reset) << ec.message();
  alive.send(SignalMsg{.Type = "register"});
  EXPECT_TRUE(alive.recv()) << "a client that answers pings stays";
}

TEST(Server, AViewerThatNeverReadsSlowsNobodyDown) {
  test::Rendezvous server;
  ASSERT_TRUE(server.ok()) << server.error();
  // A raw upgraded socket that never reads: whatever is queued to it piles up and drops.
  boost::asio::io_context io;
  boost::asio::ip::tcp::socket stuck(io);
  stuck.open(boost::asio::ip::tcp::v4());
  // A 4096-byte receive buffer, set before connecting, lets the server's writes to this socket
  // back up quickly.
  stuck.set_option(boost::asio::socket_base::receive_buffer_size(4096));  // fills fast
  stuck.connect({boost::asio::ip::make_address("127.0.0.1"), server.port()});
  boost::asio::write(stuck, boost::asio::buffer(kRawUpgrade));

  WsClient host(server.port(), {});
  std::string id = registerHost(host);
  // The masked connect-request frame goes out without reading the 101, which stays unread with
  // everything that follows.
  boost::asio::write(stuck, boost::asio::buffer(frame(R"({"type":"connect-request","host_id":")" + id + "\"}")));
  ASSERT_TRUE(host.recv());
  host.send(SignalMsg{.Type = "connect-response", .Accepted = true});
  // Flood the stuck viewer with large candidates; the host's own traffic must keep flowing.
  std::string big(20000, 'c');
  // About 6 MB of candidates is sent to a viewer that reads nothing. The checks below pass only if
  // the host's and others' traffic is not held up behind it.
  for (int i = 0; i < 300; ++i) host.send(SignalMsg{.Type = "candidate", .Candidate = big});
  WsClient other(server.port(), {});
  other.send(SignalMsg{.Type = "register"});
  EXPECT_TRUE(other.recv(10s)) << "the server still serves others";
  host.send(SignalMsg{.Type = "register"});
  EXPECT_TRUE(host.recv(10s)) << "the host's own read loop never blocked";
}

TEST(Server, ServesTLSWithACertificateMadeForTheTest) {
  namespace fs = std::filesystem;
  // A directory per process ID, so parallel runs do not share files.
  fs::path dir = fs::temp_directory_path() / ("velmo-tls-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  std::string cert = (dir / "cert.pem").string(), key = (dir / "key.pem").string();
  std::string cmd = "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 1 "
                    "-subj /CN=127.0.0.1 -keyout " + key + " -out " + cert + " >/dev/null 2>&1";
  ASSERT_EQ(std::system(cmd.c_str()), 0) << "openssl command-line tool is needed";

  test::Rendezvous server({.TLSCert = cert, .TLSKey = key});
  ASSERT_TRUE(server.ok()) << server.error();
  // The client trusts only the new certificate and checks the server against it.
  boost::asio::ssl::context ctx(boost::asio::ssl::context::tls_client);
  ctx.load_verify_file(cert);
  ctx.set_verify_mode(boost::asio::ssl::verify_peer);
  test::TlsWsClient c(server.port(), {}, ctx);
  ASSERT_TRUE(c.ok());
  c.send(SignalMsg{.Type = "register"});
  auto m = c.recv();
  ASSERT_TRUE(m);
  EXPECT_EQ(m->Type, "registered");

  // A certificate path that does not exist makes start-up fail.
  test::Rendezvous broken({.TLSCert = (dir / "missing.pem").string(), .TLSKey = key});
  EXPECT_FALSE(broken.ok());
  fs::remove_all(dir);
}

TEST(Server, ListenFailsOnABusyAddressAndShutdownIsGraceful) {
  test::Rendezvous first;
  ASSERT_TRUE(first.ok());
  // Binding to the port the first server already holds fails, and the error reports it.
  test::Rendezvous second({.Addr = "127.0.0.1:" + std::to_string(first.port())});
  EXPECT_FALSE(second.ok());
  EXPECT_NE(second.error().find("address already in use"), std::string::npos) << second.error();

  WsClient c(first.port(), {});
  ASSERT_TRUE(c.ok());
  // stop returns a value, and the server closes its open client connections.
  EXPECT_TRUE(first.stop().has_value());
  EXPECT_TRUE(c.waitClosed());
}

TEST(Server, AHostThatVanishesMidMessageFreesItsID) {
  test::Rendezvous server;
  ASSERT_TRUE(server.ok()) << server.error();
  std::string id;
  {
    boost::asio::io_context io;
    boost::asio::ip::tcp::socket host(io);
    host.connect({boost::asio::ip::make_address("127.0.0.1"), server.port()});
    boost::asio::write(host, boost::asio::buffer(kRawUpgrade));
    boost::asio::streambuf reply;
    boost::asio::read_until(host, reply, "\r\n\r\n");  // like any client, wait for the 101
    boost::asio::write(host, boost::asio::buffer(frame(R"({"type":"register"})")));
    boost::asio::read_until(host, reply, R"("host_id":")");  // "registered"
    std::string text(boost::asio::buffers_begin(reply.data()), boost::asio::buffers_end(reply.data()));
    // 11 is the length of the "host_id":" key text, so the offset points at the ID's first
    // character.
    auto at = text.find(R"("host_id":")") + 11;
    // Reads on until nine characters after the key have arrived; the test takes the ID to be nine
    // characters long.
    while (text.size() < at + 9) {
      boost::asio::read(host, reply, boost::asio::transfer_at_least(1));
      text.assign(boost::asio::buffers_begin(reply.data()), boost::asio::buffers_end(reply.data()));
    }
    id = text.substr(at, 9);
    std::string half = frame(R"({"type":"candidate","candidate":")" + std::string(5000, 'x') + "\"}");
    // A 5000-byte payload uses the 16-bit length form. Only the first half of the frame is
    // written, so the server is left mid-message when the socket closes.
    boost::asio::write(host, boost::asio::buffer(half.substr(0, half.size() / 2)));
  }  // the socket closes with the message half sent

  WsClient viewer(server.port(), {});
  viewer.send(SignalMsg{.Type = "connect-request", .HostID = id});
  auto m = viewer.recv();
  ASSERT_TRUE(m);
  // The request may pair with the host before the server sees it gone; then it reports
  // "peer-left", and a second request must find the ID free.
  if (m->Type == "peer-left") {  // paired just before the server noticed the host was gone
    viewer.send(SignalMsg{.Type = "connect-request", .HostID = id});
    m = viewer.recv();
    ASSERT_TRUE(m);
  }
  EXPECT_EQ(m->Reason, "not-found");
}
