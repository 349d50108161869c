#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "util/net_range.hpp"

namespace velmo::signal {

// The address the limits count. A connection from one of the trusted proxies is taken to
// carry its client in X-Forwarded-For, where every proxy appends the address it saw: the
// right-most entry that is not itself a trusted proxy is the client (the entries left of it
// are whatever the client chose to write). Any other connection is its own peer address.
// IPv4 addresses mapped into IPv6 come out as IPv4.
std::string clientIP(std::string_view forwardedFor, std::string_view remoteHost,
                     const std::vector<util::NetRange>& trustedProxies);

// Whether the peer address is one of the trusted proxies.
bool fromTrustedProxy(std::string_view remoteHost, const std::vector<util::NetRange>& trustedProxies);

}  // namespace velmo::signal
