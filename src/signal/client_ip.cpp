#include "signal/client_ip.hpp"

namespace velmo::signal {
namespace {

std::string_view trim(std::string_view s) {
  constexpr std::string_view space = " \t\r\n\v\f";
  auto first = s.find_first_not_of(space);
  if (first == std::string_view::npos) return {};
  return s.substr(first, s.find_last_not_of(space) - first + 1);
}

}  // namespace

std::string clientIP(std::string_view forwardedFor, std::string_view remoteHost, bool trustProxy) {
  if (trustProxy && !forwardedFor.empty()) return std::string(trim(forwardedFor.substr(0, forwardedFor.find(','))));
  return std::string(remoteHost);
}

}  // namespace velmo::signal
