// The account service on loopback: a whole browser sign-in (page, form, code exchange,
// identity), the address book of a team with 1,000 computers, and access-token checks per
// second. Each figure stands beside a baseline measured in the same run.

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <thread>

#include <unistd.h>

#include "accounts/password.hpp"
#include "accounts/secrets.hpp"
#include "accounts/service.hpp"
#include "accounts/sqlite_store.hpp"
#include "accounts/test_browser.hpp"
#include "device/identity.hpp"
#include "login/http_client.hpp"
#include "login/login.hpp"
#include "login/memory_store.hpp"
#include "support/rendezvous.hpp"
#include "util/base64.hpp"
#include "util/random.hpp"

namespace {

using namespace velmo;
using Clock = std::chrono::steady_clock;

[[noreturn]] void die(const std::string& what) {
  std::fprintf(stderr, "accounts_bench: %s\n", what.c_str());
  std::exit(1);
}

// Converts a steady-clock duration to fractional milliseconds, so 1,500 microseconds becomes 1.5.
double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

struct Stats {
  double median, mean;
};

// Times each of `rounds` calls separately, then sorts the times. The median is the element at
// size/2, so with 20 rounds it is index 10, the upper of the middle pair. `rounds` must be at
// least one, because the median and the mean both read from the times.
template <class F>
Stats timeEach(int rounds, F&& f) {
  std::vector<double> times;
  for (int i = 0; i < rounds; ++i) {
    auto start = Clock::now();
    f();
    times.push_back(ms(Clock::now() - start));
  }
  std::sort(times.begin(), times.end());
  double sum = 0;
  for (double t : times) sum += t;
  return {times[times.size() / 2], sum / times.size()};
}

// Calls f for about a second; returns calls per second.
template <class F>
double perSecond(F&& f) {
  // Reads the clock once per batch of 64 calls, so the count is always a multiple of 64. The rate
  // divides by the real elapsed time, which can pass one second by up to one batch.
  auto start = Clock::now();
  long n = 0;
  while (Clock::now() - start < std::chrono::seconds(1)) {
    for (int i = 0; i < 64; ++i) f();
    n += 64;
  }
  return n / std::chrono::duration<double>(Clock::now() - start).count();
}

}  // namespace

int main() {
  // The process id in the directory name keeps simultaneous runs from sharing one database; the
  // directory is removed at the end of main.
  auto dir = std::filesystem::temp_directory_path() / ("velmo-accounts-bench-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  auto store = accounts::OpenSQLiteStore((dir / "accounts.db").string());
  if (!store) die(store.error().message);
  const std::string password = "bench password 1";
  auto hash = accounts::HashPassword(password);
  // The hash is kept after the account is added: part 1 verifies the same password against it for
  // the Argon2id baseline.
  if (!hash || !(*store)->AddAccount({.email = "bench@example.com", .team = "Bench", .role = "admin", .passwordHash = *hash}))
    die("account");

  // The per-address attempt setting is 2^30 (1,073,741,824), far above the twenty sign-ins and
  // other requests this run makes from loopback.
  auto service = std::make_shared<accounts::Service>(*store, accounts::Settings{.AttemptsPerAddress = 1 << 30});
  test::Rendezvous server({.Extra = [service](signal::Routes& r) { service->Install(r); }, .Presence = service->Presence()});
  if (!server.ok()) die(server.error());
  std::string base = "http://127.0.0.1:" + std::to_string(server.port());

  auto tokens = std::make_shared<test::MemoryTokenStore>();
  login::Platform platform{
      .OpenBrowser =
          [](const std::string& url) {
            std::thread([url] { (void)test::signInThrough(url, {.email = "bench@example.com", .password = "bench password 1"}); })
                .detach();
            return util::Status{};
          },
      .Store = tokens,
      .Now = [] { return Clock::now(); }};

  // 1. A whole sign-in against its two biggest parts.
  std::shared_ptr<login::Session> session;
  Stats signIn = timeEach(20, [&] {
    auto s = login::Login({}, base, platform);
    if (!s) die(s.error().message);
    // Each round overwrites the session. The one from the last round is used by parts 2 and 3 for
    // its list call and its access token.
    session = *s;
  });
  Stats argon = timeEach(20, [&] { (void)accounts::VerifyPassword(*hash, password); });
  Stats health = timeEach(200, [&] {
    if (!login::sendRequest({}, {.method = "GET", .url = base + "/healthz"})) die("healthz");
  });
  std::printf("sign-in round trip (page, form, code exchange, /api/me): median %.2f ms, mean %.2f ms\n", signIn.median,
              signIn.mean);
  // The share is the Argon2id median over the sign-in median: for example, 60 ms of an 80 ms
  // sign-in prints 75%.
  std::printf("  baseline: Argon2id check of the password alone %.2f ms (%.0f%% of the sign-in); "
              "one /healthz request %.3f ms\n",
              argon.median, 100 * argon.median / signIn.median, health.median);

  // 2. The address book of a team with 1,000 computers, beside /api/me with the same token check.
  for (int i = 0; i < 1000; ++i) {
    std::array<std::uint8_t, 32> key{};
    util::secureRandom(key);
    // Each computer gets a fresh random 32-byte key with an ID derived from it; i % 10 spreads the
    // 1,000 computers over ten groups of 100.
    auto put = (*store)->PutComputer("Bench", {device::DeriveID(key), util::base64Encode(key), "Компьютер " + std::to_string(i),
                                               "Группа " + std::to_string(i % 10)}, 1000);
    // Stops on a failed call and also on a call that succeeded but reported false.
    if (!put || !*put) die("computer");
  }
  std::size_t listed = 0;
  Stats list = timeEach(100, [&] {
    auto l = session->ListComputers({});
    if (!l) die(l.error().message);
    listed = l->size();
  });
  auto access = session->AccessToken({});
  if (!access) die(access.error().message);
  Stats me = timeEach(100, [&] {
    if (!login::sendRequest({}, {.method = "GET", .url = base + "/api/me", .headers = {{"Authorization", "Bearer " + *access}}}))
      die("me");
  });
  std::printf("/api/computers with %zu computers (client call, JSON decoded): median %.2f ms, mean %.2f ms\n", listed,
              list.median, list.mean);
  // The ratio is list median over /api/me median: for example, 4 ms against 0.5 ms prints 8.0x.
  std::printf("  baseline: /api/me with the same token check %.3f ms (list is %.1fx)\n", me.median, list.median / me.median);

  // 3. Token checks: the store's lookup of a token hash, beside the SHA-256 it starts with.
  std::int64_t now = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  double checks = perSecond([&] {
    // Every call hashes the token again before the lookup, so this rate covers both steps, as the
    // printed label says.
    auto a = (*store)->CheckAccess(accounts::SecretHash(*access), now);
    if (!a || !*a) die("check");
  });
  double hashes = perSecond([&] { (void)accounts::SecretHash(*access); });
  double overHTTP = perSecond([&] {
    if (!login::sendRequest({}, {.method = "GET", .url = base + "/api/me", .headers = {{"Authorization", "Bearer " + *access}}}))
      die("me");
  });
  std::printf("token checks (hash + SQLite lookup): %.0f per second\n", checks);
  // checks/hashes per second equals hash time over check time: for example, 50,000 checks against
  // 2,000,000 hashes gives 2.5% hashing.
  std::printf("  baseline: SHA-256 of a token alone %.0f per second (the check is %.1f%% hashing); "
              "/api/me over HTTP from one client %.0f per second\n",
              hashes, 100 * checks / hashes, overHTTP);

  server.stop();
  // The error_code overload of remove_all reports a failed cleanup in ec instead of throwing, so
  // the run still ends with 0.
  std::error_code ec;
  std::filesystem::remove_all(dir, ec);
  return 0;
}
