// The real `velmo -server -accounts FILE` under hostile clients, its account made by the
// administration command. After each kind of abuse the owner must still sign in with the
// right password from the usual address, and the log must be true and bounded.
//
// The attackers come from 127.0.0.2 and up, the owner from 127.0.0.1, so limits per client
// address apply to the attackers only, as they would on a network.

#include <poll.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "pkce/pkce.hpp"
#include "signal_server/ws_client.hpp"
#include "support/server_process.hpp"
#include "test_browser.hpp"

namespace velmo {
namespace {

namespace fs = std::filesystem;
using test::BrowserScript;
using test::Page;

constexpr const char* kOwner = "alice@example.com";
constexpr const char* kPassword = "correct horse battery";

// The server with one account, made as an operator makes it.
class AccountServer {
 public:
  // The password is piped to the administration command's standard input, with all output thrown
  // away, so only its exit status shows whether the account was made. The server starts afterwards
  // on the same file.
  AccountServer() {
    fs::create_directories(dir_);
    std::string cmd = std::string(VELMO_BINARY) + " -accounts " + file() + " -account-add " + kOwner +
                      " -team Лаборатория 2>/dev/null >/dev/null";
    std::FILE* admin = ::popen(cmd.c_str(), "w");
    if (admin) std::fprintf(admin, "%s\n", kPassword);
    // pclose returns the wait status, so 0 means the command exited normally with status 0. Even
    // when this fails, the server below is still started.
    EXPECT_TRUE(admin && ::pclose(admin) == 0) << "the account was not added";
    server_ = std::make_unique<test::ServerProcess>(std::vector<std::string>{"-accounts", file()});
  }
  ~AccountServer() {
    // The server process is stopped before its folder is removed, so it no longer has the accounts
    // file open.
    server_.reset();
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }

  std::string file() const { return (dir_ / "accounts.db").string(); }
  std::string base() const { return "http://127.0.0.1:" + std::to_string(server_->port()); }
  test::ServerProcess& process() { return *server_; }

  std::string authorizeURL() const {
    return base() + "/authorize?" +
           util::formEncode({{"client_id", "velmo-desktop"},
                             {"code_challenge", pkce::Generate().Challenge},
                             {"code_challenge_method", "S256"},
                             {"redirect_uri", "http://127.0.0.1:5000/callback"},
                             {"response_type", "code"},
                             {"state", "st"}});
  }

  Page signIn(const BrowserScript& script) const { return test::submitSignIn(authorizeURL(), script); }

 private:
  // Every case builds its own AccountServer one after another in this process, so the name is
  // reused only after the previous server has removed the folder.
  fs::path dir_ = fs::temp_directory_path() / ("velmo-hostile-accounts-" + std::to_string(::getpid()));
  std::unique_ptr<test::ServerProcess> server_;
};

std::string attacker(int n) { return "127.0.0." + std::to_string(n); }

std::size_t count(const std::string& text, const std::string& what) {
  std::size_t n = 0;
  // The search resumes one character past each match, so overlapping matches are counted: "aa" in
  // "aaa" counts 2.
  for (auto pos = text.find(what); pos != std::string::npos; pos = text.find(what, pos + 1)) ++n;
  return n;
}

TEST(HostileAccountClients, TheOwnerStillSignsInAndTheLogStaysTrueAndSmall) {
  struct Case {
    const char* name;
    std::function<void(AccountServer&)> abuse;
  } cases[] = {
      {"an e-mail carrying a forged log line",
       [](AccountServer& s) {
         std::string forged = "x@example.com\n2026/01/01 00:00:00 [accounts] вход: alice@example.com с 10.0.0.1";
         EXPECT_EQ(s.signIn({.email = forged, .password = "wrong", .from = attacker(2)}).status, 200);
         std::string log = s.process().log();
         // The forged text may appear in the log, but never at the start of a line, because the
         // newline in the e-mail must not reach the log unescaped.
         EXPECT_EQ(log.find("\n2026/01/01 00:00:00 [accounts]"), std::string::npos) << log;
       }},
      {"fifty e-mails of 1 MB",
       [](AccountServer& s) {
         std::string huge(1000000, 'e');
         for (int i = 0; i < 50; ++i)
           ASSERT_EQ(s.signIn({.email = huge, .password = "x", .from = attacker(2)}).status, 400) << i;
         std::string log = s.process().log();
         EXPECT_LT(log.size(), 4096u) << "the log grew by the e-mails";
         // The fifty refusals must leave exactly one line.
         EXPECT_EQ(count(log, "адрес длиннее"), 1u) << "repeated refusals are written once a minute";
       }},
      {"five wrong passwords for the owner's account from five addresses, its e-mail in other case and spaced",
       [](AccountServer& s) {
         // Five addresses with five tries each make 25 wrong guesses, alternating an upper-case
         // form and a space-padded form of the owner's e-mail. Each is answered 200, meaning the
         // form is shown again.
         for (int from = 2; from < 7; ++from)
           for (int i = 0; i < 5; ++i)
             EXPECT_EQ(s.signIn({.email = i % 2 ? "ALICE@example.com" : " alice@example.com ", .password = "guess",
                                 .from = attacker(from)}).status, 200);
         EXPECT_EQ(s.signIn({.email = kOwner, .password = kPassword, .from = attacker(2)}).status, 429)
             << "an address that guessed stays stopped for that account";
       }},
      {"a flood of sign-ins from forty addresses while a host and a viewer pair",
       [](AccountServer& s) {
         // 8 threads times 20 sign-ins make 160 requests, spread over 40 addresses by (t * 20 + i)
         // % 40. For example, t = 1 and i = 5 gives index 25, which is 127.0.0.27.
         std::mutex mu;
         std::map<long, int> statuses;
         bool retryAfterOn503 = true;
         {
           // The jthreads join at the end of the enclosing block, so statuses and retryAfterOn503
           // are complete before the checks after it. Meanwhile the host and the viewer must pair
           // while the flood runs.
           std::vector<std::jthread> flood;
           for (int t = 0; t < 8; ++t)
             flood.emplace_back([&, t] {
               for (int i = 0; i < 20; ++i) {
                 Page p = s.signIn({.email = kOwner, .password = "guess", .from = attacker(2 + (t * 20 + i) % 40)});
                 std::lock_guard lock(mu);
                 ++statuses[p.status];
                 if (p.status == 503) retryAfterOn503 = retryAfterOn503 && !p.retryAfter.empty();
               }
             });
           test::WsClient host(s.process().port(), {}), viewer(s.process().port(), {});
           ASSERT_TRUE(host.ok() && viewer.ok());
           host.send(proto::SignalMsg{.Type = "register"});
           auto registered = host.recv(std::chrono::seconds(5));
           ASSERT_TRUE(registered && registered->Type == "registered");
           viewer.send(proto::SignalMsg{.Type = "connect-request", .HostID = registered->HostID});
           auto request = host.recv(std::chrono::seconds(5));
           EXPECT_TRUE(request && request->Type == "connect-request") << "the pair did not meet during the flood";
         }
         // At least one 503 shows that the server refuses checks beyond what it will run at once.
         // Each of those refusals must carry Retry-After.
         EXPECT_GT(statuses[503], 0) << "every check was run, none refused as too many at once";
         EXPECT_TRUE(retryAfterOn503);
         // Every one of the 160 requests must get one of these three answers.
         EXPECT_EQ(statuses[503] + statuses[200] + statuses[429], 160) << ::testing::PrintToString(statuses);
       }},
      {"wrong passwords from ten addresses",
       [](AccountServer& s) {
         // 50 wrong passwords for e-mails with no account must still produce a single log line.
         for (int from = 2; from < 12; ++from)
           for (int i = 0; i < 5; ++i)
             (void)s.signIn({.email = "nobody" + std::to_string(i) + "@example.com", .password = "x", .from = attacker(from)});
         EXPECT_EQ(count(s.process().log(), "неверный пароль"), 1u);
       }},
  };
  // Each case gets a fresh server. It must survive the abuse, and the owner, from the default
  // address, must then be redirected with a code.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    AccountServer server;
    c.abuse(server);
    ASSERT_TRUE(server.process().alive()) << "the server died";
    Page owner = server.signIn({.email = kOwner, .password = kPassword});
    EXPECT_EQ(owner.status, 302) << owner.body;
    EXPECT_TRUE(owner.location.find("code=") != std::string::npos) << owner.location;
  }
}

// Another user at the same screen must not read the password off the terminal.
TEST(AdminCommand, APasswordTypedAtATerminalDoesNotShow) {
  fs::path dir = fs::temp_directory_path() / ("velmo-admin-tty-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  std::string file = (dir / "accounts.db").string();
  int terminal = -1;
  // forkpty gives the child a pseudo-terminal as its standard input and output, so the command
  // reads the password from a terminal as it would at a real console.
  pid_t pid = ::forkpty(&terminal, nullptr, nullptr, nullptr);
  ASSERT_GE(pid, 0);
  // If exec fails, the child leaves with _exit(127) and never returns into the test framework's
  // code.
  if (pid == 0) {
    ::execl(VELMO_BINARY, VELMO_BINARY, "-accounts", file.c_str(), "-account-add", kOwner, "-team", "T",
            static_cast<char*>(nullptr));
    ::_exit(127);
  }
  // What the terminal shows, until the command ends; the password is typed once it asks.
  std::string screen;
  bool typed = false;
  for (;;) {
    pollfd p{terminal, POLLIN, 0};
    // The loop ends when the command closes the terminal, on a read error, or after 20 seconds
    // without output.
    if (::poll(&p, 1, 20000) <= 0) break;
    char buf[512];
    ssize_t n = ::read(terminal, buf, sizeof buf);
    if (n <= 0) break;
    screen.append(buf, static_cast<std::size_t>(n));
    // The password is typed only once the prompt has appeared, so it arrives when the command is
    // ready to read it.
    if (!typed && screen.find("пароль") != std::string::npos) {
      std::string line = std::string(kPassword) + "\n";
      ASSERT_EQ(::write(terminal, line.data(), line.size()), static_cast<ssize_t>(line.size()));
      typed = true;
    }
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  ::close(terminal);
  fs::remove_all(dir);
  EXPECT_TRUE(typed) << screen;
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << screen;
  EXPECT_NE(screen.find("учётная запись добавлена"), std::string::npos) << screen;
  // Any echo of the typed password would land in screen, so its absence shows that echo was off.
  EXPECT_EQ(screen.find(kPassword), std::string::npos) << "the terminal showed the password:\n" << screen;
}

}  // namespace
}  // namespace velmo
