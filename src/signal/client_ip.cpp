#include "signal/client_ip.hpp"

#include <algorithm>

namespace velmo::signal {
namespace {

bool trusted(const boost::asio::ip::address& a, const std::vector<util::NetRange>& proxies) {
  return std::ranges::any_of(proxies, [&](const util::NetRange& r) { return r.contains(a); });
}

}  // namespace

bool fromTrustedProxy(std::string_view remoteHost, const std::vector<util::NetRange>& trustedProxies) {
  auto remote = util::parseAddress(remoteHost);
  return remote && trusted(*remote, trustedProxies);
}

std::string clientIP(std::string_view forwardedFor, std::string_view remoteHost,
                     const std::vector<util::NetRange>& trustedProxies) {
  auto remote = util::parseAddress(remoteHost);
  if (!remote) return std::string(remoteHost);
  std::string self = remote->to_string();
  if (!trusted(*remote, trustedProxies)) return self;
  std::string_view rest = forwardedFor;
  std::string farthest = self;  // the left-most proxy when every entry is one
  while (!rest.empty()) {
    auto comma = rest.rfind(',');
    std::string_view entry = comma == std::string_view::npos ? rest : rest.substr(comma + 1);
    rest = comma == std::string_view::npos ? std::string_view() : rest.substr(0, comma);
    auto hop = util::parseAddress(entry);
    // A trusted proxy wrote this entry; one that is not an address says nothing of the client.
    if (!hop) return farthest;
    if (!trusted(*hop, trustedProxies)) return hop->to_string();
    farthest = hop->to_string();
  }
  return farthest;
}

}  // namespace velmo::signal
