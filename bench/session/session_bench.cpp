// Session set-up and tear-down on loopback, in one process: the real rendezvous server, a
// real host engine and viewer connections over real WebRTC.
//
// Prints the median of 20 runs of
//   - Connect until it returns a ready connection, the host's user consenting at once, or
//     the unattended password deciding (and, within it, until the host sent its acceptance);
//   - the viewer's Close (which says "bye") until the host's OnSessionEnd;
// beside two baselines from the same run: a request for an unknown ID (one signalling round
// trip through the server) and one Argon2id key derivation (the password's share).

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>
#include <thread>
#include <vector>

#include "access/policy.hpp"
#include "host/engine.hpp"
#include "input/null_injector.hpp"
#include "rtc/peer.hpp"
#include "support/rendezvous.hpp"
#include "util/chan.hpp"
#include "viewer/conn.hpp"

namespace {

using namespace velmo;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
constexpr int kRuns = 20;
constexpr const char* kPassword = "bench password";

double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

const viewer::Settings viewerSettings{.ICEServers = std::vector<proto::ICEServer>{{{"stun:127.0.0.1:9"}, "", ""}}};

struct Host {
  host::Engine engine;
  util::Chan<std::string> ids{4};
  util::Chan<char> ends{4};
  std::atomic<Clock::rep> acceptedAt = 0;  // when the host sent its acceptance
  std::jthread runner;

  Host(const std::string& url, std::optional<access::Policy> policy) {
    engine.SignalURL = url;
    engine.Name = "bench-host";
    engine.Injector = std::make_shared<input::NullInjector>();
    engine.Displays = {{.Index = 0, .Bounds = {0, 0, 64, 48}}};
    engine.Capture = [] { return util::Result<capture::Image>(capture::Image::make(64, 48)); };
    engine.Unattended = std::move(policy);
    engine.OnID = [this](const std::string& id) { ids.trySend(id); };
    // The user consents the moment they are asked.
    engine.OnConsent = [](host::ConsentRequest r) { r.Respond(true, {.View = true, .Control = true}); };
    engine.OnSessionEnd = [this] { ends.trySend(1); };
    engine.OnStatus = [this](const std::string& text) {
      if (text == host::status::waiting("bench-viewer")) acceptedAt = Clock::now().time_since_epoch().count();
    };
    runner = std::jthread([this](std::stop_token stop) { engine.Run(stop); });
  }
};

struct Figures {
  std::vector<double> connect, consent, bye;
};

// One session per run; a run the server still counts as paired (its previous viewer's
// departure not yet seen) is retried.
bool measure(const std::string& url, const std::string& id, const char* password, Figures& out, Host& host) {
  for (int run = 0; run < kRuns;) {
    auto t0 = Clock::now();
    auto conn = viewer::Connect({}, url, id, "bench-viewer", password, {}, viewerSettings);
    auto t1 = Clock::now();
    if (!conn) {
      if (conn.error() == viewer::ErrBusy) {
        std::this_thread::sleep_for(10ms);
        continue;
      }
      std::fprintf(stderr, "connect: %s\n", conn.error().message.c_str());
      return false;
    }
    auto t2 = Clock::now();
    (*conn)->Close();
    if (!host.ends.recvFor(15s)) {
      std::fprintf(stderr, "the host did not end its session\n");
      return false;
    }
    auto t3 = Clock::now();
    out.connect.push_back(ms(t1 - t0));
    out.consent.push_back(ms(Clock::time_point(Clock::duration(host.acceptedAt.load())) - t0));
    out.bye.push_back(ms(t3 - t2));
    ++run;
  }
  return true;
}

}  // namespace

int main() {
  rtc::ConfigureFactory({.LoopbackOnly = true});
  signal::Options options;
  options.RatePerMin = 1'000'000;  // every run is a new connection from 127.0.0.1
  test::Rendezvous server(options);
  if (!server.ok()) {
    std::fprintf(stderr, "server: %s\n", server.error().c_str());
    return 1;
  }

  // Baselines.
  std::vector<double> roundTrip, argon;
  for (int i = 0; i < kRuns; ++i) {
    auto t0 = Clock::now();
    auto r = viewer::Connect({}, server.url(), "999999999", "bench-viewer", "", {}, viewerSettings);
    roundTrip.push_back(ms(Clock::now() - t0));
    if (r || r.error() != viewer::ErrNotFound) return 1;
  }
  auto policy = access::NewPolicy(kPassword, true, false);
  if (!policy) return 1;
  for (int i = 0; i < kRuns; ++i) {
    auto t0 = Clock::now();
    if (!access::Verifier(kPassword, policy->Salt)) return 1;
    argon.push_back(ms(Clock::now() - t0));
  }

  Figures consent, unattended;
  {
    Host h(server.url(), std::nullopt);
    auto id = h.ids.recvFor(15s);
    if (!id || !measure(server.url(), *id.value, "", consent, h)) return 1;
  }
  {
    Host h(server.url(), *policy);
    auto id = h.ids.recvFor(15s);
    if (!id || !measure(server.url(), *id.value, kPassword, unattended, h)) return 1;
  }

  double rt = median(roundTrip), kdf = median(argon);
  std::printf("session set-up and tear-down on loopback, median of %d runs\n", kRuns);
  std::printf("  baseline: request for an unknown ID        %8.2f ms\n", rt);
  std::printf("  baseline: one Argon2id key derivation      %8.2f ms\n", kdf);
  auto row = [&](const char* what, const Figures& f) {
    double c = median(f.connect), a = median(f.consent), b = median(f.bye);
    std::printf("  %-26s Connect→ready %8.2f ms (%5.1f× round trip; accepted after %7.2f ms)   "
                "bye→OnSessionEnd %6.2f ms\n",
                what, c, c / rt, a, b);
  };
  row("consent answered at once", consent);
  row("unattended password", unattended);
  std::printf("  password share of set-up: %.2f ms (Argon2id alone: %.2f ms)\n",
              median(unattended.connect) - median(consent.connect), kdf);
  return 0;
}
