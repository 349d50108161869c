// The real `velmo -server` set up as on a public machine: its own TLS from the command line,
// renewed certificates taken up on SIGHUP, and a trusted proxy in front of it.

#include <gtest/gtest.h>

#include <boost/asio/ip/tcp.hpp>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "support/server_process.hpp"
#include "ws_client.hpp"

namespace velmo {
namespace {

using namespace std::chrono_literals;
using tcp = boost::asio::ip::tcp;
namespace fs = std::filesystem;

// A scratch directory named after the process ID under the system temp folder. It is created on
// construction and removed, with everything in it, on destruction. The error_code overload of
// remove_all keeps the destructor from throwing. operator/ returns a string so a path feeds
// straight into openssl command lines and server options.
class TempDir {
 public:
  TempDir() : path_(fs::temp_directory_path() / ("velmo-deploy-" + std::to_string(::getpid()))) {
    fs::create_directories(path_);
  }
  ~TempDir() {
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  std::string operator/(const char* name) const { return (path_ / name).string(); }

 private:
  fs::path path_;
};

// A self-signed certificate for 127.0.0.1 and its key.
bool makeCertificate(const std::string& cert, const std::string& key) {
  // Makes an EC P-256 certificate valid for one day and discards openssl's output. Success is
  // judged only by the shell's exit status, so a missing openssl tool shows up as false.
  std::string cmd = "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 1 "
                    "-subj /CN=127.0.0.1 -keyout " + key + " -out " + cert + " >/dev/null 2>&1";
  return std::system(cmd.c_str()) == 0;
}

// Whether a TLS client that trusts only `cert` registers with the server.
bool registersTrusting(std::uint16_t port, const std::string& cert) {
  // The context trusts only the given file and verifies the peer. The TLS handshake therefore
  // succeeds only against the certificate in `cert`, which is how the test tells the old
  // certificate from the new one.
  boost::asio::ssl::context ctx(boost::asio::ssl::context::tls_client);
  ctx.load_verify_file(cert);
  ctx.set_verify_mode(boost::asio::ssl::verify_peer);
  test::TlsWsClient c(port, {}, ctx);
  if (!c.ok()) return false;
  c.send(proto::SignalMsg{.Type = "register"});
  // A handshake failure already returned false at ok(); here only a "registered" reply within 5 s
  // counts.
  auto m = c.recv(5s);
  return m && m->Type == "registered";
}

// Polls the server's log every 10 ms, 500 times, giving up after about 5 s.
bool waitForLog(const test::ServerProcess& server, const std::string& text) {
  for (int i = 0; i < 500; ++i) {
    if (server.log().find(text) != std::string::npos) return true;
    std::this_thread::sleep_for(10ms);
  }
  return false;
}

TEST(Deployment, OwnTLSFromTheCommandLineAndANewCertificateOnHangup) {
  TempDir dir;
  ASSERT_TRUE(makeCertificate(dir / "old.pem", dir / "old.key")) << "the openssl command-line tool is needed";
  ASSERT_TRUE(makeCertificate(dir / "new.pem", dir / "new.key"));
  fs::copy_file(dir / "old.pem", dir / "cert.pem");
  fs::copy_file(dir / "old.key", dir / "key.pem");
  // The server reads cert.pem and key.pem, which are copies. Overwriting them later changes what
  // the server loads without touching old.pem and new.pem, which the clients trust.
  test::ServerProcess server({"-tls-cert", dir / "cert.pem", "-tls-key", dir / "key.pem"});
  ASSERT_TRUE(waitForLog(server, "tls=true"));
  EXPECT_TRUE(registersTrusting(server.port(), dir / "old.pem"));

  // A broken pair keeps the old certificate in service.
  fs::resize_file(dir / "key.pem", 10);
  // The key was just truncated to 10 bytes, so the pair cannot load. After SIGHUP the server must
  // log that the previous certificate stays, and clients trusting old.pem must still register.
  server.signal(SIGHUP);
  ASSERT_TRUE(waitForLog(server, "(остаётся прежний)"));
  EXPECT_TRUE(registersTrusting(server.port(), dir / "old.pem"));

  // Both files are replaced before the signal, so the reload reads a matching pair.
  fs::copy_file(dir / "new.pem", dir / "cert.pem", fs::copy_options::overwrite_existing);
  fs::copy_file(dir / "new.key", dir / "key.pem", fs::copy_options::overwrite_existing);
  server.signal(SIGHUP);
  ASSERT_TRUE(waitForLog(server, "сертификат TLS перечитан"));
  EXPECT_TRUE(registersTrusting(server.port(), dir / "new.pem"));
  // A client trusting only old.pem must now fail. This shows the certificate was swapped, not
  // merely accepted alongside the old one.
  EXPECT_FALSE(registersTrusting(server.port(), dir / "old.pem"));
  EXPECT_TRUE(server.alive());
}

// How many of `count` sockets from `from` the server still holds open a moment later.
int socketsKeptOpen(std::uint16_t port, const char* from, int count) {
  // Each socket binds to `from` with port 0, so all of them share one source address as the server
  // sees it. Sockets whose connect fails are not kept and not counted.
  boost::asio::io_context io;
  std::vector<std::unique_ptr<tcp::socket>> sockets;
  for (int i = 0; i < count; ++i) {
    auto s = std::make_unique<tcp::socket>(io);
    boost::system::error_code ec;
    s->open(tcp::v4(), ec);
    s->bind({boost::asio::ip::make_address(from), 0}, ec);
    s->connect({boost::asio::ip::make_address("127.0.0.1"), port}, ec);
    if (!ec) sockets.push_back(std::move(s));
  }
  std::this_thread::sleep_for(300ms);
  int open = 0;
  for (auto& s : sockets) {
    char byte;
    // A nonblocking recv failing with EAGAIN or EWOULDBLOCK means the connection is still open
    // with nothing to read. A return of 0 (end of stream) or any other error means the server
    // closed it during the 300 ms wait.
    ssize_t n = ::recv(s->native_handle(), &byte, 1, MSG_DONTWAIT);
    open += n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
  }
  return open;
}

TEST(Deployment, ATrustedProxyMayHoldTheSocketsOfManyClients) {
  struct Case {
    std::vector<std::string> options;
    const char* from;
    int wantOpen;
  } cases[] = {
      {{}, "127.0.0.1", 64},
      {{"-trust-proxy", "127.0.0.1/32,2001:db8::/32"}, "127.0.0.1", 100},
      {{"-trust-proxy", "127.0.0.1/32"}, "127.0.0.2", 64},  // not the proxy: one client
  };
  for (const auto& c : cases) {
    // options[1] is the value given to -trust-proxy, so a failure names the case that ran.
    SCOPED_TRACE(c.options.empty() ? "no proxy" : c.options[1] + " from " + c.from);
    test::ServerProcess server(c.options);
    ASSERT_TRUE(waitForLog(server, "сервер слушает"));
    EXPECT_EQ(socketsKeptOpen(server.port(), c.from, 100), c.wantOpen);
  }
}

}  // namespace
}  // namespace velmo
