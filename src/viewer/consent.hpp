#pragma once
// The wait for the host's answer to a connection request (internal to the viewer).

#include <chrono>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "proto/signal_msg.hpp"
#include "signal/client.hpp"
#include "util/error.hpp"

namespace velmo::viewer {

struct Consent {
  proto::Permissions Perms;
  std::vector<proto::ICEServer> ICEServers;
};

// Reads the signalling queue until the host accepts or refuses, the server reports an
// error, the link ends, `timeout` passes (counted once, from the start) or `stop` fires.
// Challenges are answered on the calling thread, which is never a WebRTC thread: the key
// derivation takes a noticeable fraction of a second.
util::Result<Consent> waitConsent(std::stop_token stop, signal::Client& cl, std::string_view password,
                                  std::chrono::steady_clock::duration timeout);

// The "response" of a "challenge-resp": Base64 of the HMAC of the nonce under the password's
// key; empty when there is no password or the key cannot be derived.
std::string challengeResponse(std::string_view password, std::string_view salt64, std::string_view nonce64);

}  // namespace velmo::viewer
