/*
 * Implements the hub's message rules under one mutex: dispatch routes each message by type,
 * registration hands out host IDs kept in hosts_, a connect request pairs a viewer with a free
 * host through weak pointers on both sides, and offers, answers, candidates and challenges reach
 * only the paired partner. Messages of any other type are ignored. Signature checks, ICE list
 * building, closing a displaced connection and presence updates run outside the lock, using values
 * copied while it was held.
 */
#include "signal/hub.hpp"

#include <array>
#include <chrono>
#include <cstdint>

#include "device/proof.hpp"
#include "signal/server.hpp"
#include "util/log.hpp"
#include "util/quote.hpp"
#include "util/random.hpp"
#include "util/unix_time.hpp"

namespace velmo::signal {

namespace msg = proto::msg;

bool isValidID(std::string_view id) {
  // Example: "123456789" passes; "012345678" fails on its leading zero and "12345678" on its
  // length.
  if (id.size() != 9 || id[0] < '1' || id[0] > '9') return false;
  for (char c : id.substr(1))
    if (c < '0' || c > '9') return false;
  return true;
}

std::string normalizeHostKind(std::string_view kind) { return kind == "browser" ? "browser" : "computer"; }

hub::hub(IceServerSource iceServers, std::shared_ptr<PresenceSink> presence)
    : iceServers_(std::move(iceServers)), presence_(std::move(presence)) {}

std::size_t hub::registered() const {
  std::lock_guard lock(mu_);
  return hosts_.size();
}

void hub::dispatch(const std::shared_ptr<client>& c, proto::SignalMsg m) {
  const std::string& type = m.Type;
  if (type == msg::Register) {
    registerHost(c, m);
  } else if (type == msg::ConnectRequest) {
    connectRequest(c, m);
  } else if (type == msg::ConnectResponse) {
    // A response from a connection that is not paired goes nowhere and is dropped silently.
    auto peer = peerOf(*c);
    if (!peer) return;
    // An accepted answer carries fresh ICE servers and the host's normalised kind; the kind is
    // read under the lock because registerHost writes it.
    if (m.Accepted) {
      m.ICEServers = iceServers_();
      std::lock_guard lock(mu_);
      m.HostKind = c->hostKind;
    } else {
      unpair(*c);  // the refused viewer still hears the answer
    }
    peer->sendMsg(m);
  } else if (type == msg::Offer) {
    // The pairing is checked before the ICE list is built, so no list is made for an offer with no
    // recipient.
    if (!peerOf(*c)) return;
    m.ICEServers = iceServers_();
    forward(c, std::move(m));
  } else if (type == msg::Answer || type == msg::Candidate || type == msg::Challenge ||
             type == msg::ChallengeResp) {
    forward(c, std::move(m));
  }
}

void hub::registerHost(const std::shared_ptr<client>& c, const proto::SignalMsg& m) {
  // Checked before the lock: a signature check is the costliest step of a registration.
  const bool proven =
      !m.DeviceKey.empty() && device::provesID(m.DeviceKey, m.DesiredID, m.KeyTime, m.KeyProof, util::unixSeconds());
  std::string previous, id, kind;
  std::shared_ptr<client> displaced;
  {
    std::lock_guard lock(mu_);
    // The rate check also covers re-registrations; a refused one leaves the connection's current
    // ID and pairing as they were.
    if (!registrationAllowedLocked(*c)) {
      c->sendMsg({.Type = std::string(msg::Error), .Reason = "too-many-registrations"});
      return;
    }
    previous = c->hostID;
    // The old entry is removed only while the map still points at this connection; a displacing
    // registration may already have replaced it.
    if (!previous.empty()) {
      auto it = hosts_.find(previous);
      if (it != hosts_.end() && it->second == c) hosts_.erase(it);
    }
    c->hostKind = normalizeHostKind(m.HostKind);
    // Only a proven key is stored, so a later match in assignIDLocked is always against a key its
    // holder also proved.
    c->deviceKey = proven ? m.DeviceKey : std::string();
    id = assignIDLocked(m.DesiredID, m.DeviceKey, proven, displaced);
    c->hostID = id;
    hosts_[id] = c;
    kind = c->hostKind;
  }
  // The displaced connection is closed after unlocking; its read loop then calls drop, which
  // leaves the map entry alone because it now points at c.
  if (displaced) displaced->closeConn();
  // Presence for the old ID goes offline before the new one comes online; both are the same ID
  // when a re-registration keeps it.
  if (!previous.empty()) setOnline(previous, false);
  setOnline(id, true);
  util::logf("[signal] хост зарегистрирован: {} ({}, {})", id, util::quoteShort(m.Name), kind);
  c->sendMsg({.Type = std::string(msg::Registered), .HostID = id, .HostKind = kind});
}

void hub::connectRequest(const std::shared_ptr<client>& c, const proto::SignalMsg& m) {
  std::shared_ptr<client> host;
  std::string refusal;
  {
    std::lock_guard lock(mu_);
    auto it = hosts_.find(m.HostID);
    if (it == hosts_.end()) {
      refusal = "not-found";
    } else if (!it->second->peer.expired() || it->second == c) {
      // A connection asking for itself would pair with itself; treat it like a busy host.
      refusal = "busy";
    } else {
      host = it->second;
      // A viewer that was paired before leaves its old partner first.
      if (auto old = c->peer.lock()) old->peer.reset();
      // The pair is linked both ways with weak pointers, so neither side keeps the other alive.
      host->peer = c;
      c->peer = host;
    }
  }
  if (!host) {
    c->sendMsg({.Type = std::string(msg::Error), .Reason = refusal});
    return;
  }
  util::logf("[signal] запрос подключения к {} от {}", m.HostID, util::quoteShort(m.Name));
  host->sendMsg(m);
}

void hub::forward(const std::shared_ptr<client>& c, proto::SignalMsg m) {
  if (auto peer = peerOf(*c)) peer->sendMsg(m);
}

std::shared_ptr<client> hub::peerOf(const client& c) const {
  std::lock_guard lock(mu_);
  return c.peer.lock();
}

void hub::unpair(client& c) {
  std::lock_guard lock(mu_);
  if (auto peer = c.peer.lock()) peer->peer.reset();
  c.peer.reset();
}

// Unlinks both sides of the pair and removes the host entry under the lock, then reports presence
// and tells the former partner with a peer-left message outside it.
void hub::drop(const std::shared_ptr<client>& c) {
  std::shared_ptr<client> peer;
  std::string id;
  {
    std::lock_guard lock(mu_);
    peer = c->peer.lock();
    if (peer) peer->peer.reset();
    c->peer.reset();
    id = c->hostID;
    if (!id.empty()) {
      auto it = hosts_.find(id);
      if (it != hosts_.end() && it->second == c) hosts_.erase(it);
      util::logf("[signal] хост отключился: {}", id);
    }
  }
  if (!id.empty()) setOnline(id, false);
  if (peer) peer->sendMsg({.Type = std::string(msg::PeerLeft)});
}

// A desired ID is granted only to the holder of the key it derives from: anyone else could
// take a host's ID while it is offline and collect the challenge answers of its viewers.
std::string hub::assignIDLocked(const std::string& desired, const std::string& deviceKey, bool proven,
                                std::shared_ptr<client>& displaced) {
  // Example: a proven key whose ID is free gets it; if a connection with the same stored key holds
  // it, that holder is displaced; if it is held under another or unproven key, a random ID is made
  // instead.
  if (proven && isValidID(desired)) {
    auto it = hosts_.find(desired);
    if (it == hosts_.end()) return desired;
    if (it->second->deviceKey == deviceKey) {
      displaced = it->second;
      return desired;
    }
  }
  return newIDLocked();
}

bool hub::registrationAllowedLocked(client& c) {
  auto now = std::chrono::steady_clock::now();
  // A window starts at the first registration, or once a minute has passed since the last start;
  // with the limit of 10, the eleventh registration inside that minute is refused, and refusals
  // keep counting.
  if (c.registrations == 0 || now - c.registrationWindow >= std::chrono::minutes(1)) {
    c.registrationWindow = now;
    c.registrations = 0;
  }
  return ++c.registrations <= kRegistrationsPerMinute;
}

std::string hub::newIDLocked() {
  for (;;) {
    std::array<std::uint8_t, 9> b;
    util::secureRandom(b);
    std::string id(9, '0');
    // Each random byte becomes a digit by mod 10; a leading zero is replaced by a digit from 1 to
    // 9 taken from the first byte, so the result passes isValidID, and the loop retries on a clash
    // with a registered ID.
    for (std::size_t i = 0; i < b.size(); ++i) id[i] = static_cast<char>('0' + b[i] % 10);
    if (id[0] == '0') id[0] = static_cast<char>('1' + b[0] % 9);
    if (!hosts_.contains(id)) return id;
  }
}

// Presence is optional; with no sink, online changes are simply not reported.
void hub::setOnline(const std::string& id, bool online) {
  if (presence_) presence_->SetOnline(id, online);
}

}  // namespace velmo::signal
