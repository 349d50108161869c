#pragma once
// Address ranges in CIDR form, as an operator names the proxies a server may believe, and
// the block of addresses that limits count as one client.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/ip/address.hpp>

namespace velmo::util {

// The address in text, an IPv4 address mapped into IPv6 ("::ffff:192.0.2.1") taken as the
// IPv4 address it carries, so a dual-stack listener sees the same address as an IPv4 one.
std::optional<boost::asio::ip::address> parseAddress(std::string_view text);

// "10.0.0.0/8", "2001:db8::/32"; a bare address is a range of one.
class NetRange {
 public:
  static std::optional<NetRange> parse(std::string_view text);
  bool contains(const boost::asio::ip::address& address) const;

 private:
  NetRange(const boost::asio::ip::address& base, unsigned prefix) : base_(base), prefix_(prefix) {}
  boost::asio::ip::address base_;
  unsigned prefix_;
};

// A comma-separated list of ranges; nullopt when any entry is not one.
std::optional<std::vector<NetRange>> parseNetRanges(std::string_view list);

// What limits per client count as one client: the address itself for IPv4, its /64 for
// IPv6, since one subscriber is commonly given a whole /64. Text that is not an address
// stays as it is.
std::string clientBlock(std::string_view address);

}  // namespace velmo::util
