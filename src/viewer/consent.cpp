#include "viewer/consent.hpp"

#include <cstdint>

#include "access/policy.hpp"
#include "util/base64.hpp"
#include "util/log.hpp"
#include "viewer/conn.hpp"

namespace velmo::viewer {
namespace {

// The bytes of the whole four-character groups before the first character that is not
// Base64: a damaged value still yields what could be read of it, possibly nothing.
std::vector<std::uint8_t> decodeLenient(std::string_view text) {
  if (auto whole = util::base64Decode(text)) return *whole;
  std::size_t n = 0;
  auto alphabet = [](char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '/'; };
  while (n < text.size() && alphabet(text[n])) ++n;
  n -= n % 4;
  return util::base64Decode(text.substr(0, n)).value_or(std::vector<std::uint8_t>{});
}

const proto::Permissions viewOnly{.View = true};

}  // namespace

std::string challengeResponse(std::string_view password, std::string_view salt64, std::string_view nonce64) {
  if (password.empty()) return {};
  auto key = access::Verifier(password, decodeLenient(salt64));
  if (!key) {
    // Only a broken or hostile host sends a salt we cannot use; the host then asks its user.
    util::logf("[viewer] challenge: {}", key.error().message);
    return {};
  }
  return util::base64Encode(access::Response(*key, decodeLenient(nonce64)));
}

util::Result<Consent> waitConsent(std::stop_token stop, signal::Client& cl, std::string_view password,
                                  std::chrono::steady_clock::duration timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    auto r = cl.In().recvUntil(deadline, stop);
    switch (r.status) {
      case util::RecvStatus::closed: return util::fail("связь с сервером потеряна");
      case util::RecvStatus::timeout: return util::fail("истекло время ожидания ответа хоста");
      case util::RecvStatus::stopped: return util::fail(ErrCancelled);
      case util::RecvStatus::value: break;
    }
    const proto::SignalMsg& m = *r.value;
    if (m.Type == proto::msg::Error) {
      if (m.Reason == "busy") return util::fail(ErrBusy);
      if (m.Reason == "not-found") return util::fail(ErrNotFound);
      return util::fail("сервер: " + m.Reason);
    }
    if (m.Type == proto::msg::Challenge) {
      auto response = challengeResponse(password, m.Salt, m.Nonce);
      (void)cl.Send({.Type = std::string(proto::msg::ChallengeResp), .Response = std::move(response)});
      continue;
    }
    if (m.Type == proto::msg::PeerLeft) return util::fail("хост отключился");
    if (m.Type == proto::msg::ConnectResponse) {
      if (!m.Accepted) return util::fail(m.Reason == "busy" ? ErrBusy : ErrRejected);
      return Consent{.Perms = m.Perms.value_or(viewOnly), .ICEServers = m.ICEServers};
    }
    // Anything else (a stray answer or candidate included) does not end the wait.
  }
}

}  // namespace velmo::viewer
