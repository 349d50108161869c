#pragma once
// The command line: options with one or two leading dashes, a value after "=" or as the
// next argument.

#include <chrono>
#include <cstdint>
#include <string>
#include <variant>
#include <vector>

namespace velmo::app {

// The rendezvous server's TURN relay, for self-hosters. The relay runs when a public IP is
// given; its secret never comes from the command line (see turn_secret.hpp).
struct TurnFlags {
  std::string listen = ":3478";  // UDP listen address
  std::string publicIP;
  std::string url;               // "turn:<public-ip>:<listen port>?transport=udp" unless given
  std::string realm = "velmo";
  std::uint16_t minPort = 49152;
  std::uint16_t maxPort = 65535;
  std::string secretFile;
  std::chrono::seconds ttl{0};   // zero: the server's default
  bool allowPrivate = false;     // relay to private, loopback and link-local peers too

  bool enabled() const { return !publicIP.empty(); }
};

// The account service: served by the rendezvous server from the file, or administered
// from the command line when no server is asked for.
struct AccountFlags {
  std::string file;      // -accounts
  std::string add;       // -account-add EMAIL
  std::string remove;    // -account-remove EMAIL
  std::string password;  // -account-password EMAIL
  bool list = false;     // -account-list
  std::string team;      // -team, with -account-add
  std::string role;      // -role, with -account-add

  bool command() const { return !add.empty() || !remove.empty() || !password.empty() || list; }
};

// The rendezvous server's own TLS and the proxies in front of it.
struct ServerFlags {
  std::string tlsCert;     // -tls-cert, with -tls-key
  std::string tlsKey;      // -tls-key
  std::string trustProxy;  // -trust-proxy CIDR[,CIDR]
};

struct Options {
  std::string server;         // rendezvous-server mode when non-empty: the listen address
  ServerFlags serverFlags;    // only with server
  std::string name;           // overrides the configured machine name, in memory only
  std::string service;        // console service command when non-empty
  bool serviceHelper = false; // headless host started by the service in the user's session
  TurnFlags turn;             // only with server
  AccountFlags accounts;
};

struct HelpRequested {};

struct UsageError {
  std::string message;
};

using ParseResult = std::variant<Options, HelpRequested, UsageError>;

// args excludes the program name.
ParseResult parseOptions(const std::vector<std::string>& args);

// Each option with its help text, for -h and for usage errors.
std::string optionSummary();

}  // namespace velmo::app
