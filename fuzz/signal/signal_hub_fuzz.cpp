// The rendezvous hub driven by a few fake connections. The input picks, step by step, which
// connection acts and what it does: send a message built from the bytes (any type, IDs
// taken from those handed out or made up), send raw text through the decoder, or go away.
//
// Two device keys are real, so a registration can carry a valid proof for its ID; the model
// grants a desired ID only to such a registration (as the proof check, tested on its own,
// decides), and refuses a connection's registrations past the limit per minute.
//
// Beside the hub runs a small model fed only by what the connections observe: who holds
// which ID (from "registered") and who is paired with whom. After every step the messages
// each connection received must be exactly the ones the model predicts, IDs are nine
// digits, the hub holds as many IDs as the model, and a connection that went away
// never hears anything again.

#include <fuzzer/FuzzedDataProvider.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "device/identity.hpp"
#include "device/proof.hpp"
#include "proto/signal_msg.hpp"
#include "signal/hub.hpp"
#include "util/log.hpp"
#include "util/unix_time.hpp"

namespace {

using velmo::proto::ICEServer;
using velmo::proto::SignalMsg;
namespace msg = velmo::proto::msg;

[[noreturn]] void violation(const std::string& what) {
  std::fprintf(stderr, "invariant broken: %s\n", what.c_str());
  std::abort();
}

// What a record looks like after the wire: text that is not UTF-8 comes back repaired.
SignalMsg overTheWire(const SignalMsg& m) {
  auto back = velmo::proto::unmarshalSignal(velmo::proto::marshal(m));
  if (!back) violation("an encoded message does not decode: " + velmo::proto::marshal(m));
  return *back;
}

std::vector<ICEServer> iceServers() { return {{{"stun:stun.example.test:19302"}, "", ""}}; }

// The keys of two made-up computers.
const std::array<velmo::device::Identity, 2>& identities() {
  static const auto keys = [] {
    auto make = [](std::uint8_t first) {
      std::array<std::uint8_t, velmo::device::kSeedSize> seed{};
      for (std::size_t i = 0; i < seed.size(); ++i) seed[i] = static_cast<std::uint8_t>(first + i);
      auto identity = velmo::device::Identity::fromSeed(seed);
      if (!identity) std::abort();
      return *identity;
    };
    return std::array{make(1), make(101)};
  }();
  return keys;
}

class FakeConn : public velmo::signal::client {
 public:
  explicit FakeConn(int n) : number(n) {}

  void sendText(std::string text) override {
    if (gone) violation("connection " + std::to_string(number) + " received after it went away: " + text);
    auto m = velmo::proto::unmarshalSignal(text);
    if (!m) violation("the hub sent text that does not decode: " + text);
    inbox.push_back(std::move(*m));
  }
  void closeConn() override { ++closeCalls; }

  const int number;
  std::vector<SignalMsg> inbox;
  int closeCalls = 0;
  bool gone = false;

  // The model's view of this connection.
  FakeConn* peer = nullptr;
  std::string kind;  // recorded at "register"; empty before
  std::string deviceKey;  // the key it proved its ID with; empty when it proved none
  int registrations = 0;
};

class Harness {
 public:
  Harness() {
    for (auto& slot : slots_) slot = fresh();
  }

  void step(FuzzedDataProvider& in) {
    auto& conn = slots_[in.ConsumeIntegralInRange<std::size_t>(0, slots_.size() - 1)];
    switch (in.ConsumeIntegralInRange(0, 7)) {
      case 0:
        dropConn(conn);
        break;
      case 1: {
        auto m = velmo::proto::unmarshalSignal(in.ConsumeRandomLengthString(512));
        if (m) send(conn, *m);
        break;
      }
      default:
        send(conn, buildMessage(in));
    }
    if (hub_.registered() != holders_.size())
      violation("hub holds " + std::to_string(hub_.registered()) + " IDs, connections were told of " +
                std::to_string(holders_.size()));
  }

  // At the end every connection goes away; no ID may be left behind.
  void finish() {
    for (auto& conn : slots_) dropConn(conn);
    if (hub_.registered() != 0) violation("IDs left after every connection went away");
  }

 private:
  std::shared_ptr<FakeConn> fresh() { return std::make_shared<FakeConn>(next_++); }

  std::string pickID(FuzzedDataProvider& in) {
    switch (in.ConsumeIntegralInRange(0, 5)) {
      case 0:
      case 1:
        if (!holders_.empty()) {
          auto it = holders_.begin();
          std::advance(it, in.ConsumeIntegralInRange<std::size_t>(0, holders_.size() - 1));
          return it->first;
        }
        return "";
      case 2: return "123456789";
      case 3: return "023456789";  // first digit 0: malformed
      case 4: return "";
      default: return in.ConsumeRandomLengthString(12);
    }
  }

  SignalMsg buildMessage(FuzzedDataProvider& in) {
    static const std::array<std::string, 13> types = {
        "register", "connect-request", "connect-response", "offer",   "answer", "candidate", "challenge",
        "challenge-resp", "registered", "peer-left",     "error", "",       "hello"};
    static const std::array<std::string, 4> keys = {"", "a2V5LW9uZQ==", "a2V5LXR3bw==", "a2V5LW9uZQ"};
    static const std::array<std::string, 4> kinds = {"", "browser", "computer", "Browser"};
    SignalMsg m;
    m.Type = types[in.ConsumeIntegralInRange<std::size_t>(0, types.size() - 1)];
    m.HostID = pickID(in);
    m.DesiredID = pickID(in);
    m.DeviceKey = keys[in.ConsumeIntegralInRange<std::size_t>(0, keys.size() - 1)];
    switch (in.ConsumeIntegralInRange(0, 3)) {
      case 0: break;  // no proof
      case 1: {       // a real computer's proof for its own ID
        const auto& identity = identities()[in.ConsumeIntegralInRange<std::size_t>(0, 1)];
        m.DeviceKey = identity.Key();
        m.DesiredID = identity.ConnectionID();
        m.KeyTime = velmo::util::unixSeconds();
        m.KeyProof = velmo::device::registrationProof(identity, m.KeyTime);
        break;
      }
      case 2: {  // a real proof beside another key, ID or time
        const auto& identity = identities()[in.ConsumeIntegralInRange<std::size_t>(0, 1)];
        // Well inside or well outside the tolerance, so that the model's clock and the hub's
        // cannot disagree.
        static constexpr std::array<std::int64_t, 3> offsets = {0, 1000, -1000};
        m.KeyTime = velmo::util::unixSeconds() + offsets[in.ConsumeIntegralInRange<std::size_t>(0, 2)];
        m.KeyProof = velmo::device::registrationProof(identity, m.KeyTime);
        if (in.ConsumeBool()) m.DeviceKey = identity.Key();
        break;
      }
      default:
        m.KeyTime = in.ConsumeIntegral<std::int64_t>();
        m.KeyProof = in.ConsumeRandomLengthString(90);
    }
    m.HostKind = kinds[in.ConsumeIntegralInRange<std::size_t>(0, kinds.size() - 1)];
    m.Name = in.ConsumeRandomLengthString(16);
    m.Accepted = in.ConsumeBool();
    if (in.ConsumeBool())
      m.Perms = velmo::proto::Permissions{in.ConsumeBool(), in.ConsumeBool(), in.ConsumeBool(), in.ConsumeBool()};
    m.SDP = in.ConsumeRandomLengthString(32);
    m.Candidate = in.ConsumeRandomLengthString(32);
    m.Reason = in.ConsumeRandomLengthString(8);
    if (in.ConsumeBool()) m.ICEServers = {{{"turn:made.up:3478"}, "u", "p"}};
    return m;
  }

  void clearInboxes() {
    for (auto& c : slots_) c->inbox.clear(), c->closeCalls = 0;
  }

  // Every connection but `to` heard nothing; `to` (if any) heard exactly `expected`.
  void expectDelivery(const FakeConn* to, const std::vector<SignalMsg>& expected, const std::string& after) {
    for (auto& c : slots_) {
      if (c.get() == to) {
        if (c->inbox != expected)
          violation("after " + after + ", connection " + std::to_string(c->number) + " got " +
                    std::to_string(c->inbox.size()) + " messages, not the " + std::to_string(expected.size()) +
                    " expected" + (c->inbox.empty() ? "" : ": " + velmo::proto::marshal(c->inbox.front())));
      } else if (!c->inbox.empty()) {
        violation("after " + after + ", connection " + std::to_string(c->number) + " got a stray " +
                  velmo::proto::marshal(c->inbox.front()));
      }
    }
  }

  void expectNoCloses(const FakeConn* except, const std::string& after) {
    for (auto& c : slots_)
      if (c.get() != except && c->closeCalls != 0)
        violation("after " + after + ", connection " + std::to_string(c->number) + " was closed");
  }

  static void unpair(FakeConn& c) {
    if (c.peer) c.peer->peer = nullptr;
    c.peer = nullptr;
  }

  void forgetIDsOf(const FakeConn* c) {
    std::erase_if(holders_, [c](const auto& entry) { return entry.second == c; });
  }

  void send(const std::shared_ptr<FakeConn>& c, const SignalMsg& raw) {
    clearInboxes();
    SignalMsg m = overTheWire(raw);  // what a real connection would have decoded
    hub_.dispatch(c, m);
    const std::string what = "\"" + m.Type + "\" from " + std::to_string(c->number);

    if (m.Type == msg::Register) {
      registered(*c, m, what);
    } else if (m.Type == msg::ConnectRequest) {
      auto it = holders_.find(m.HostID);
      FakeConn* host = it == holders_.end() ? nullptr : it->second;
      if (!host) {
        expectDelivery(c.get(), {SignalMsg{.Type = "error", .Reason = "not-found"}}, what);
      } else if (host->peer || host == c.get()) {
        expectDelivery(c.get(), {SignalMsg{.Type = "error", .Reason = "busy"}}, what);
      } else {
        unpair(*c);
        c->peer = host;
        host->peer = c.get();
        expectDelivery(host, {m}, what);
      }
    } else if (m.Type == msg::ConnectResponse) {
      FakeConn* peer = c->peer;
      SignalMsg out = m;
      if (peer && m.Accepted) {
        out.ICEServers = iceServers();
        out.HostKind = c->kind;
      } else if (peer) {
        unpair(*c);
      }
      expectDelivery(peer, peer ? std::vector{overTheWire(out)} : std::vector<SignalMsg>{}, what);
    } else if (m.Type == msg::Offer) {
      SignalMsg out = m;
      out.ICEServers = iceServers();
      expectDelivery(c->peer, c->peer ? std::vector{overTheWire(out)} : std::vector<SignalMsg>{}, what);
    } else if (m.Type == msg::Answer || m.Type == msg::Candidate || m.Type == msg::Challenge ||
               m.Type == msg::ChallengeResp) {
      expectDelivery(c->peer, c->peer ? std::vector{m} : std::vector<SignalMsg>{}, what);
    } else {
      expectDelivery(nullptr, {}, what);
    }
    if (m.Type != msg::Register) expectNoCloses(nullptr, what);
  }

  void registered(FakeConn& c, const SignalMsg& m, const std::string& what) {
    if (++c.registrations > velmo::signal::kRegistrationsPerMinute) {
      expectDelivery(&c, {SignalMsg{.Type = "error", .Reason = "too-many-registrations"}}, what);
      expectNoCloses(nullptr, what);
      return;
    }
    if (c.inbox.size() != 1 || c.inbox[0].Type != msg::Registered) violation(what + " was not answered by \"registered\"");
    const SignalMsg& reply = c.inbox[0];
    if (!velmo::signal::isValidID(reply.HostID)) violation(what + " was handed the ID " + reply.HostID);
    const std::string kind = m.HostKind == "browser" ? "browser" : "computer";
    if (reply.HostKind != kind) violation(what + " was recorded as " + reply.HostKind);
    expectDelivery(&c, {reply}, what);

    forgetIDsOf(&c);  // re-registering gives up the earlier ID
    FakeConn* displaced = nullptr;
    const bool proven = !m.DeviceKey.empty() && velmo::device::provesID(m.DeviceKey, m.DesiredID, m.KeyTime,
                                                                         m.KeyProof, velmo::util::unixSeconds());
    const bool wellFormed = velmo::signal::isValidID(m.DesiredID);
    if (auto it = holders_.find(m.DesiredID); proven && wellFormed && it != holders_.end()) {
      if (it->second->deviceKey == m.DeviceKey) displaced = it->second;
    }
    bool wantDesired = proven && wellFormed && (!holders_.contains(m.DesiredID) || displaced);
    if (wantDesired && reply.HostID != m.DesiredID)
      violation(what + " asked for " + m.DesiredID + " and was handed " + reply.HostID);
    if (!wantDesired && holders_.contains(reply.HostID))
      violation(what + " was handed " + reply.HostID + ", which another connection holds");
    if (displaced && displaced->closeCalls != 1) violation(what + " took over an ID without closing its holder");
    expectNoCloses(displaced, what);

    holders_[reply.HostID] = &c;
    c.kind = kind;
    c.deviceKey = proven ? m.DeviceKey : "";
  }

  void dropConn(std::shared_ptr<FakeConn>& c) {
    clearInboxes();
    hub_.drop(c);
    FakeConn* peer = c->peer;
    unpair(*c);
    forgetIDsOf(c.get());
    c->gone = true;
    const std::string what = "connection " + std::to_string(c->number) + " went away";
    expectDelivery(peer, peer ? std::vector{SignalMsg{.Type = "peer-left"}} : std::vector<SignalMsg>{}, what);
    expectNoCloses(nullptr, what);
    gone_.push_back(std::move(c));  // kept, so that a late message to it would be seen
    c = fresh();
  }

  velmo::signal::hub hub_{iceServers, nullptr};
  std::array<std::shared_ptr<FakeConn>, 4> slots_;
  std::vector<std::shared_ptr<FakeConn>> gone_;
  std::map<std::string, FakeConn*> holders_;  // ID → the connection that was last told it
  int next_ = 0;
};

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  velmo::util::logToFile("/dev/null");  // the hub logs every registration
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider in(data, size);
  Harness harness;
  for (int steps = 0; in.remaining_bytes() > 0 && steps < 64; ++steps) harness.step(in);
  harness.finish();
  return 0;
}
