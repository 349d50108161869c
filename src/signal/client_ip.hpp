#pragma once

#include <string>
#include <string_view>

namespace velmo::signal {

// The address the limiter counts: with trustProxy and a non-empty X-Forwarded-For, its
// first entry (trimmed); otherwise the host part of the peer address.
std::string clientIP(std::string_view forwardedFor, std::string_view remoteHost, bool trustProxy);

}  // namespace velmo::signal
