/*
 * Parses addresses and CIDR ranges with Boost.Asio, folding IPv4-mapped IPv6 addresses to IPv4
 * both when parsing and when testing membership. parse trims the text and reads the base address
 * plus an optional prefix bounded by the family's width. contains compares whole prefix bytes and
 * then masks the remaining bits. parseNetRanges splits on commas, and clientBlock reduces an
 * address to its per-client block.
 */
#include "util/net_range.hpp"

#include <algorithm>
#include <charconv>

namespace velmo::util {
namespace {

namespace ip = boost::asio::ip;

std::string_view trim(std::string_view s) {
  constexpr std::string_view space = " \t\r\n\v\f";
  auto first = s.find_first_not_of(space);
  if (first == std::string_view::npos) return {};
  return s.substr(first, s.find_last_not_of(space) - first + 1);
}

// The address's bytes, 4 or 16 of them.
std::vector<unsigned char> bytesOf(const ip::address& a) {
  if (a.is_v4()) {
    auto b = a.to_v4().to_bytes();
    return {b.begin(), b.end()};
  }
  auto b = a.to_v6().to_bytes();
  return {b.begin(), b.end()};
}

}  // namespace

std::optional<ip::address> parseAddress(std::string_view text) {
  boost::system::error_code ec;
  auto a = ip::make_address(std::string(trim(text)), ec);
  if (ec) return std::nullopt;
  if (a.is_v6() && a.to_v6().is_v4_mapped()) return ip::make_address_v4(ip::v4_mapped, a.to_v6());
  return a;
}

std::optional<NetRange> NetRange::parse(std::string_view text) {
  text = trim(text);
  auto slash = text.find('/');
  auto base = parseAddress(text.substr(0, slash));
  if (!base) return std::nullopt;
  unsigned width = base->is_v4() ? 32 : 128;
  unsigned prefix = width;
  if (slash != std::string_view::npos) {
    std::string_view digits = text.substr(slash + 1);
    auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), prefix);
    if (digits.empty() || ec != std::errc() || end != digits.data() + digits.size() || prefix > width)
      return std::nullopt;
  }
  return NetRange(*base, prefix);
}

bool NetRange::contains(const ip::address& address) const {
  ip::address a = address;
  if (a.is_v6() && a.to_v6().is_v4_mapped()) a = ip::make_address_v4(ip::v4_mapped, a.to_v6());
  // After folding, an IPv4 address never falls in an IPv6 range, nor the other way round.
  if (a.is_v4() != base_.is_v4()) return false;
  auto have = bytesOf(a), want = bytesOf(base_);
  // For example, /20 gives 2 whole bytes and 4 bits, so the third byte is compared under mask
  // 0xF0. With /32 or /128, rest is 0 and no byte past the end is read.
  unsigned whole = prefix_ / 8, rest = prefix_ % 8;
  if (!std::equal(have.begin(), have.begin() + whole, want.begin())) return false;
  if (rest == 0) return true;
  auto mask = static_cast<unsigned char>(0xFF << (8 - rest));
  return (have[whole] & mask) == (want[whole] & mask);
}

std::optional<std::vector<NetRange>> parseNetRanges(std::string_view list) {
  std::vector<NetRange> out;
  if (trim(list).empty()) return out;
  for (;;) {
    auto comma = list.find(',');
    auto range = NetRange::parse(list.substr(0, comma));
    if (!range) return std::nullopt;
    out.push_back(*range);
    if (comma == std::string_view::npos) return out;
    list = list.substr(comma + 1);
  }
}

std::string clientBlock(std::string_view address) {
  auto a = parseAddress(address);
  if (!a) return std::string(address);
  // IPv4, including a folded mapped address, comes back in canonical form.
  if (a->is_v4()) return a->to_string();
  auto bytes = a->to_v6().to_bytes();
  // Zeroing the last 8 bytes keeps the /64: 2001:db8:1:2:a:b:c:d becomes "2001:db8:1:2::/64".
  std::fill(bytes.begin() + 8, bytes.end(), 0);
  return ip::address_v6(bytes).to_string() + "/64";
}

}  // namespace velmo::util
