#pragma once
// The rendezvous registry: which connection holds which ID, who is paired with whom, and
// what each incoming message does. It knows nothing of sockets; connections plug in
// through the `client` interface, so the rules can be read (and tested) in one place.

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "proto/signal_msg.hpp"

namespace velmo::signal {

class PresenceSink;

// One accepted WebSocket, as the hub sees it.
class client {
 public:
  virtual ~client() = default;

  // Queues a serialised message without waiting; dropped when the connection is closed
  // or its queue is full.
  virtual void sendText(std::string text) = 0;
  // Closes the network link; the connection's read loop then ends and drops it.
  virtual void closeConn() = 0;

  void sendMsg(const proto::SignalMsg& m) { sendText(proto::marshal(m)); }

 private:
  friend class hub;
  // Guarded by the hub's mutex.
  std::string hostID;
  std::string hostKind;
  std::string deviceKey;  // set only when the registration proved it
  std::weak_ptr<client> peer;
  int registrations = 0;  // in the window that started at registrationWindow
  std::chrono::steady_clock::time_point registrationWindow{};
};

class hub {
 public:
  // Makes the ICE server list for each message that carries one.
  using IceServerSource = std::function<std::vector<proto::ICEServer>()>;

  hub(IceServerSource iceServers, std::shared_ptr<PresenceSink> presence);

  void dispatch(const std::shared_ptr<client>& c, proto::SignalMsg m);
  // Once per connection, when its read loop ends.
  void drop(const std::shared_ptr<client>& c);

  std::size_t registered() const;

 private:
  void registerHost(const std::shared_ptr<client>& c, const proto::SignalMsg& m);
  void connectRequest(const std::shared_ptr<client>& c, const proto::SignalMsg& m);
  void forward(const std::shared_ptr<client>& c, proto::SignalMsg m);
  std::shared_ptr<client> peerOf(const client& c) const;
  void unpair(client& c);
  // `proven`: the registration proved that it holds deviceKey, whose ID is `desired`.
  std::string assignIDLocked(const std::string& desired, const std::string& deviceKey, bool proven,
                             std::shared_ptr<client>& displaced);
  bool registrationAllowedLocked(client& c);
  std::string newIDLocked();
  void setOnline(const std::string& id, bool online);

  mutable std::mutex mu_;
  std::unordered_map<std::string, std::shared_ptr<client>> hosts_;
  IceServerSource iceServers_;
  std::shared_ptr<PresenceSink> presence_;
};

// Nine characters, the first '1'-'9', the rest '0'-'9'.
bool isValidID(std::string_view id);

// Registrations one connection may make per minute; more are refused with "error"
// "too-many-registrations" and not logged.
inline constexpr int kRegistrationsPerMinute = 10;

// "browser" stays "browser"; everything else is a computer.
std::string normalizeHostKind(std::string_view kind);

}  // namespace velmo::signal
