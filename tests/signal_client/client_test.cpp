// The signalling client against the real rendezvous server and against scripted servers
// that misbehave on purpose.

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <future>

#include <unistd.h>

#include <gtest/gtest.h>

#include "signal/client.hpp"
#include "signal_client/scripted_server.hpp"
#include "support/rendezvous.hpp"

namespace velmo::signal {
namespace {

using namespace std::chrono_literals;
using test::ScriptedServer;
using test::ServerWS;
namespace beast = boost::beast;

constexpr auto patience = 10s;

// Settings with short protocol times, so that deadlines pass within a test.
ClientSettings quick() {
  ClientSettings s;
  s.ReadDeadline = 400ms;
  s.PingPeriod = 100ms;
  s.WriteDeadline = 1s;
  s.HandshakeLimit = 1s;
  return s;
}

std::shared_ptr<Client> dial(const std::string& url, ClientSettings s = {}) {
  auto cl = Client::Dial(url, s);
  EXPECT_TRUE(cl) << (cl ? "" : cl.error().message);
  return cl ? *cl : nullptr;
}

// Waits until In is closed, skipping records.
bool closesWithin(Client& cl, std::chrono::steady_clock::duration d) {
  auto until = std::chrono::steady_clock::now() + d;
  for (;;) {
    auto r = cl.In().recvUntil(until);
    if (r.status == util::RecvStatus::closed) return true;
    if (r.status == util::RecvStatus::timeout) return false;
  }
}

// A JSON signalling message of exactly `size` bytes.
std::string messageOfSize(std::size_t size) {
  std::string head = R"({"type":"error","reason":")", tail = R"("})";
  return head + std::string(size - head.size() - tail.size(), 'r') + tail;
}

// Reads (and so answers pings) until the client goes away.
void drain(ServerWS& ws) {
  beast::flat_buffer b;
  beast::error_code ec;
  while (!ec) {
    ws.read(b, ec);
    b.clear();
  }
}

TEST(SignalClient, RegistersWithTheRendezvousServer) {
  test::Rendezvous server;
  ASSERT_TRUE(server.ok()) << server.error();
  auto cl = dial(server.url());
  ASSERT_TRUE(cl);
  ASSERT_TRUE(cl->Send({.Type = "register", .Name = "Лаборатория"}));
  auto r = cl->In().recvFor(patience);
  ASSERT_TRUE(r);
  EXPECT_EQ(r.value->Type, "registered");
  EXPECT_EQ(r.value->HostID.size(), 9u);
  cl->Close();
  EXPECT_TRUE(closesWithin(*cl, patience));
}

TEST(SignalClient, LargestMessageIsAcceptedOneByteMoreEndsTheLink) {
  ScriptedServer server([](ServerWS& ws) {
    ws.text(true);
    ws.write(boost::asio::buffer(messageOfSize(262144)));
    ws.write(boost::asio::buffer(messageOfSize(262145)));
    drain(ws);
  });
  auto cl = dial(server.url());
  ASSERT_TRUE(cl);
  auto first = cl->In().recvFor(patience);
  ASSERT_TRUE(first) << "the 262144-byte message was not delivered";
  EXPECT_EQ(first.value->Reason.size(), 262144u - 28u);
  EXPECT_TRUE(closesWithin(*cl, patience)) << "the 262145-byte message did not end the link";
}

TEST(SignalClient, UndecodableMessagesAreSkippedAndTheLinkStaysUp) {
  ScriptedServer server([](ServerWS& ws) {
    ws.text(true);
    for (const char* m : {"not json", "[1,2]", R"({"type":5})", "", R"({"type":"peer-left"})"}) {
      ws.write(boost::asio::buffer(std::string(m)));
    }
    drain(ws);
  });
  auto cl = dial(server.url());
  ASSERT_TRUE(cl);
  auto r = cl->In().recvFor(patience);
  ASSERT_TRUE(r);
  EXPECT_EQ(r.value->Type, "peer-left");
  ASSERT_TRUE(cl->Send({.Type = "register"})) << "the link went down";
}

TEST(SignalClient, AServerThatStopsAnsweringIsNoticed) {
  // The server upgrades and then neither reads nor writes: no pong ever comes back.
  std::promise<void> release;
  auto released = release.get_future().share();
  ScriptedServer server([released](ServerWS&) { released.wait(); });
  auto cl = dial(server.url(), quick());
  ASSERT_TRUE(cl);
  EXPECT_TRUE(closesWithin(*cl, patience));
  EXPECT_FALSE(cl->Send({.Type = "register"}));
  release.set_value();
}

TEST(SignalClient, PingsAndPongsKeepTheLinkAlive) {
  // For several read deadlines in a row the link must stay up: the client's own pings
  // bring pongs that renew its deadline, and when the server pings too, the client's
  // pongs are what keep the server from dropping it.
  struct Case {
    const char* name;
    std::chrono::milliseconds serverPing, serverDeadline;
  };
  const Case cases[] = {
      {"server never pings", 1h, 1h},
      {"server pings and expects pongs", 100ms, 400ms},
  };
  for (const auto& c : cases) {
    signal::Timing timing;
    timing.pingPeriod = c.serverPing;
    timing.readDeadline = c.serverDeadline;
    test::Rendezvous server({}, timing);
    ASSERT_TRUE(server.ok()) << server.error();
    auto cl = dial(server.url(), quick());
    ASSERT_TRUE(cl);
    EXPECT_FALSE(closesWithin(*cl, 2s)) << c.name << ": the link died although both sides answered";
    ASSERT_TRUE(cl->Send({.Type = "register"})) << c.name;
    auto r = cl->In().recvFor(patience);
    ASSERT_TRUE(r) << c.name;
    EXPECT_EQ(r.value->Type, "registered") << c.name;
  }
}

TEST(SignalClient, InWaitsWhenFullAndLosesNothing) {
  constexpr int count = 40;
  ScriptedServer server([](ServerWS& ws) {
    ws.text(true);
    for (int i = 0; i < count; ++i) ws.write(boost::asio::buffer(R"({"type":"candidate","candidate":")" + std::to_string(i) + R"("})"));
    drain(ws);
  });
  ClientSettings s;
  s.InCapacity = 4;
  auto cl = dial(server.url(), s);
  ASSERT_TRUE(cl);
  for (int i = 0; i < 100 && cl->In().size() < 4; ++i) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(cl->In().size(), 4u);
  // The reader waits for room, but the client's own I/O goes on meanwhile.
  ASSERT_TRUE(cl->Send({.Type = "register"}));
  for (int i = 0; i < count; ++i) {
    auto r = cl->In().recvFor(patience);
    ASSERT_TRUE(r) << "message " << i;
    EXPECT_EQ(r.value->Candidate, std::to_string(i));
  }
}

TEST(SignalClient, SendAfterCloseFailsAtOnceAndCloseIsIdempotent) {
  ScriptedServer server(drain);
  auto cl = dial(server.url());
  ASSERT_TRUE(cl);
  std::thread other([&] { cl->Close(); });
  cl->Close();
  other.join();
  cl->Close();
  auto sent = std::async(std::launch::async, [&] { return cl->Send({.Type = "register"}); });
  ASSERT_EQ(sent.wait_for(patience), std::future_status::ready) << "Send blocked after Close";
  EXPECT_FALSE(sent.get());
  EXPECT_TRUE(closesWithin(*cl, patience));
}

TEST(SignalClient, DialFailures) {
  ScriptedServer silent([](ServerWS&) {}, /*upgrade=*/false);
  struct Case {
    const char* name;
    std::string url;
  };
  const Case cases[] = {
      {"scheme", "http://127.0.0.1:1/ws"},
      {"no host", "ws:///ws"},
      {"bad port", "ws://127.0.0.1:99999/ws"},
      {"refused", "ws://127.0.0.1:1/ws"},
      {"no upgrade answer within the limit", silent.url()},
  };
  for (const auto& c : cases) {
    auto cl = Client::Dial(c.url, quick());
    EXPECT_FALSE(cl) << c.name;
    if (!cl) {
      EXPECT_TRUE(cl.error().message.starts_with("signal: dial ")) << cl.error().message;
    }
  }
}

TEST(SignalClient, WSSRefusesAServerWithoutATrustedCertificate) {
  // A plain server spoken to over TLS, and the rendezvous server with a self-signed
  // certificate: neither may be accepted.
  ScriptedServer plain(drain);
  auto url = plain.url();
  EXPECT_FALSE(Client::Dial("wss" + url.substr(2), quick()));

  auto dir = std::filesystem::temp_directory_path() / ("velmo-wss-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  auto cert = (dir / "cert.pem").string(), key = (dir / "key.pem").string();
  std::string cmd = "openssl req -x509 -newkey rsa:2048 -nodes -subj /CN=127.0.0.1 -addext subjectAltName=IP:127.0.0.1 -days 1 -keyout " +
                    key + " -out " + cert + " >/dev/null 2>&1";
  if (std::system(cmd.c_str()) != 0) GTEST_SKIP() << "openssl not available";
  signal::Options options;
  options.TLSCert = cert;
  options.TLSKey = key;
  test::Rendezvous server(options);
  ASSERT_TRUE(server.ok()) << server.error();
  auto cl = Client::Dial(server.url("wss"), quick());
  ASSERT_FALSE(cl);
  EXPECT_NE(cl.error().message.find("certificate"), std::string::npos) << cl.error().message;
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace velmo::signal
