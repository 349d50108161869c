/*
 * Turns the command line into Options with Boost.Program_options and then checks the combinations
 * the parser cannot see. describe binds each option straight to a field of Options or TurnText,
 * and parseOptions first rewrites "-x=" arguments, then runs the parser and notify, and then runs
 * four checks in a fixed order, the first error becoming the UsageError. finishTurn also fills in
 * the relay's ports, lifetime and URL from the text options, so it runs after the server address
 * is known. optionSummary prints the help from kOptions, which is separate from describe, so an
 * option has to be added to both.
 */
#include "app/options.hpp"

#include <boost/program_options.hpp>

#include <charconv>
#include <optional>
#include <regex>
#include <sstream>

#include "util/net_range.hpp"

namespace po = boost::program_options;

namespace velmo::app {
namespace {

struct OptionInfo {
  const char* name;
  // The printed help's kOptions lines appear in this table's order, and -help has no line.
  const char* valueName;  // nullptr for a flag
  const char* help;
};

constexpr OptionInfo kOptions[] = {
    {"account-add", "string", "служба учётных записей: добавить учётную запись EMAIL (пароль со стандартного ввода)"},
    {"account-list", nullptr, "служба учётных записей: список учётных записей"},
    {"account-password", "string", "служба учётных записей: новый пароль для EMAIL (со стандартного ввода)"},
    {"account-remove", "string", "служба учётных записей: удалить учётную запись EMAIL"},
    {"accounts", "string", "файл службы учётных записей (SQLite); с -server сервер обслуживает вход и API"},
    {"name", "string", "имя этой машины"},
    {"role", "string", "роль новой учётной записи в команде (по умолчанию member)"},
    {"server", "string", "режим сервера-рандеву: адрес, напр. :8080"},
    {"service", "string", "служба Windows: install|uninstall|start|stop|status|run"},
    {"service-helper", nullptr, "внутреннее: headless-хост в пользовательской сессии (запускает служба)"},
    {"team", "string", "команда новой учётной записи"},
    {"tls-cert", "string", "сервер: файл сертификата TLS (PEM, с цепочкой); вместе с -tls-key; SIGHUP перечитывает оба"},
    {"tls-key", "string", "сервер: файл закрытого ключа TLS (PEM)"},
    {"trust-proxy", "string",
     "сервер: прокси (адреса или CIDR через запятую), чьему X-Forwarded-For верить, напр. 10.0.0.0/8"},
    {"turn-allow-private", nullptr, "TURN-relay: пересылать и на частные, loopback и link-local адреса (только для локальной сети)"},
    {"turn-listen", "string", "TURN-relay сервера: UDP-адрес (по умолчанию \":3478\")"},
    {"turn-ports", "string", "TURN-relay: диапазон портов relay MIN-MAX (по умолчанию \"49152-65535\")"},
    {"turn-public-ip", "string", "включить TURN-relay сервера: публичный IP для клиентов"},
    {"turn-realm", "string", "TURN-relay: realm (по умолчанию \"velmo\")"},
    {"turn-secret-file", "string",
     "TURN-relay: файл с общим секретом (иначе переменная окружения VELMO_TURN_SECRET)"},
    {"turn-ttl", "duration", "TURN-relay: срок действия выдаваемых паролей, напр. 10m (по умолчанию 10m)"},
    {"turn-url", "string", "TURN-relay: URL для клиентов (по умолчанию turn:<public-ip>:<порт>?transport=udp)"},
};

// Every relay option has to be listed here: finishTurn looks only at these names, and one given
// alone without being listed would skip the relay's checks.
constexpr const char* kTurnOptions[] = {"turn-allow-private", "turn-listen", "turn-ports", "turn-public-ip", "turn-realm",
                                        "turn-secret-file", "turn-ttl", "turn-url"};

// Ports and lifetime stay as text until finishTurn, which parses the "MIN-MAX" and "10m" forms
// itself.
struct TurnText {
  std::string ports;
  std::string ttl;
};

// The returned description writes into `o`, `t` and `help` by reference, so all three must live
// until po::notify has run; bool_switch flags sit in the map as defaulted false even when absent.
po::options_description describe(Options& o, TurnText& t, bool& help) {
  po::options_description d;
  d.add_options()
      ("help,h", po::bool_switch(&help))
      ("server", po::value(&o.server))
      ("name", po::value(&o.name))
      ("service", po::value(&o.service))
      ("service-helper", po::bool_switch(&o.serviceHelper))
      ("turn-allow-private", po::bool_switch(&o.turn.allowPrivate))
      ("turn-listen", po::value(&o.turn.listen))
      ("turn-ports", po::value(&t.ports))
      ("turn-public-ip", po::value(&o.turn.publicIP))
      ("turn-realm", po::value(&o.turn.realm))
      ("turn-secret-file", po::value(&o.turn.secretFile))
      ("turn-ttl", po::value(&t.ttl))
      ("turn-url", po::value(&o.turn.url))
      ("accounts", po::value(&o.accounts.file))
      ("account-add", po::value(&o.accounts.add))
      ("account-list", po::bool_switch(&o.accounts.list))
      ("account-remove", po::value(&o.accounts.remove))
      ("account-password", po::value(&o.accounts.password))
      ("team", po::value(&o.accounts.team))
      ("tls-cert", po::value(&o.serverFlags.tlsCert))
      ("tls-key", po::value(&o.serverFlags.tlsKey))
      ("trust-proxy", po::value(&o.serverFlags.trustProxy))
      ("role", po::value(&o.accounts.role));
  return d;
}

std::optional<std::uint16_t> port(const std::string& text) {
  unsigned value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // The whole text must be a decimal number from 1 to 65535: "8080" passes, while "", "0", "80x"
  // and "99999" fail, and a number too large for unsigned fails through `ec`.
  if (ec != std::errc() || end != text.data() + text.size() || value == 0 || value > 65535) return std::nullopt;
  return static_cast<std::uint16_t>(value);
}

// "90s", "10m", "1h".
std::optional<std::chrono::seconds> duration(const std::string& text) {
  std::smatch m;
  // Exactly one unit, with no combinations such as "1h30m"; seven digits at most keep stoll and
  // the multiplication in range (9999999h is about 3.6e10 s).
  if (!std::regex_match(text, m, std::regex("([0-9]{1,7})([smh])"))) return std::nullopt;
  std::chrono::seconds unit = m[2] == "s" ? std::chrono::seconds(1) : m[2] == "m" ? std::chrono::minutes(1)
                                                                               : std::chrono::hours(1);
  auto d = std::stoll(m[1]) * unit;
  // "0s" matches the pattern but is refused here.
  if (d <= std::chrono::seconds(0)) return std::nullopt;
  return d;
}

// The server's address must end in a port the system can bind as given: "host:99999" would
// otherwise listen on whatever the number wraps to.
std::optional<UsageError> checkServerAddr(const std::string& addr) {
  if (addr.empty()) return std::nullopt;
  // The last colon is used, so "[::1]:8080" gives "8080" and ":8080" gives "8080"; an address
  // without a colon is refused.
  auto colon = addr.rfind(':');
  if (colon == std::string::npos || !port(addr.substr(colon + 1)))
    return UsageError{"-server: ожидается адрес с портом от 1 до 65535, напр. :8080"};
  return std::nullopt;
}

// TLS needs both files; the server's own options need the server.
std::optional<UsageError> checkServerFlags(const Options& o) {
  const ServerFlags& f = o.serverFlags;
  bool given = !f.tlsCert.empty() || !f.tlsKey.empty() || !f.trustProxy.empty();
  if (given && o.server.empty()) return UsageError{"-tls-cert, -tls-key, -trust-proxy: только вместе с -server"};
  if (f.tlsCert.empty() != f.tlsKey.empty()) return UsageError{"-tls-cert и -tls-key: нужны оба"};
  // A non-empty value that parses to no range is refused just like one that fails to parse; an
  // empty value passes.
  if (auto ranges = util::parseNetRanges(f.trustProxy); !ranges || (ranges->empty() && !f.trustProxy.empty()))
    return UsageError{"-trust-proxy: ожидаются адреса или диапазоны CIDR через запятую, напр. 10.0.0.0/8,2001:db8::/32"};
  return std::nullopt;
}

// Checks the relay's options and fills in what follows from the others.
std::optional<UsageError> finishTurn(Options& o, const TurnText& t, const po::variables_map& vm) {
  bool given = false;
  // A flag is in the map with its default even when not given.
  for (const char* name : kTurnOptions) given = given || (vm.count(name) > 0 && !vm[name].defaulted());
  // With no relay option on the command line, nothing is checked and the relay settings keep their
  // defaults.
  if (!given) return std::nullopt;
  if (o.server.empty()) return UsageError{"-turn-*: только вместе с -server"};
  if (o.turn.publicIP.empty()) return UsageError{"-turn-*: нужен -turn-public-ip"};
  if (!t.ports.empty()) {
    std::smatch m;
    std::optional<std::uint16_t> lo, hi;
    // "49152-65535" gives lo 49152 and hi 65535; equal bounds are allowed, "5000-4000" is refused,
    // and text that does not match leaves lo and hi empty, so it is refused too.
    if (std::regex_match(t.ports, m, std::regex("([0-9]+)-([0-9]+)"))) {
      lo = port(m[1]);
      hi = port(m[2]);
    }
    if (!lo || !hi || *lo > *hi) return UsageError{"-turn-ports: ожидается MIN-MAX, напр. 49152-65535"};
    o.turn.minPort = *lo;
    o.turn.maxPort = *hi;
  }
  if (!t.ttl.empty()) {
    auto ttl = duration(t.ttl);
    if (!ttl) return UsageError{"-turn-ttl: ожидается длительность, напр. 10m"};
    o.turn.ttl = *ttl;
  }
  if (o.turn.url.empty()) {
    std::string host = o.turn.publicIP.find(':') == std::string::npos ? o.turn.publicIP : "[" + o.turn.publicIP + "]";
    auto colon = o.turn.listen.rfind(':');
    std::string listenPort = colon == std::string::npos ? "" : o.turn.listen.substr(colon + 1);
    if (!port(listenPort)) return UsageError{"-turn-url: нужен, когда у -turn-listen нет порта"};
    o.turn.url = "turn:" + host + ":" + listenPort + "?transport=udp";
  }
  return std::nullopt;
}

// The server serves the file; without a server, exactly one administration command runs.
std::optional<UsageError> checkAccounts(const Options& o) {
  const AccountFlags& a = o.accounts;
  if (a.file.empty()) {
    // Without a file, every account option is refused, including -team and -role alone.
    if (a.command() || !a.team.empty() || !a.role.empty()) return UsageError{"-account-*: только вместе с -accounts"};
    return std::nullopt;
  }
  if (!o.server.empty() && (a.command() || !a.team.empty() || !a.role.empty()))
    return UsageError{"-account-*: не вместе с -server"};
  // A file without -server needs an administration command; the file with -server is the serving
  // case.
  if (o.server.empty() && !a.command())
    return UsageError{"-accounts: нужен -server или одна из команд -account-*"};
  if ((!a.team.empty() || !a.role.empty()) && a.add.empty()) return UsageError{"-team, -role: только с -account-add"};
  return std::nullopt;
}

}  // namespace

ParseResult parseOptions(const std::vector<std::string>& args) {
  Options options;
  TurnText turnText;
  bool help = false;
  auto description = describe(options, turnText, help);
  // "-service=" gives an empty value, which the parser would refuse as a missing one.
  std::vector<std::string> normalized;
  for (const auto& a : args) {
    // "-service=" becomes "-service" followed by an empty argument, so the option gets an empty
    // value instead of a missing one.
    if (a.size() > 1 && a.back() == '=' && a.front() == '-') {
      normalized.push_back(a.substr(0, a.size() - 1));
      normalized.emplace_back();
    } else {
      normalized.push_back(a);
    }
  }
  try {
    po::variables_map vm;
    // allow_long_disguise lets long options be written with a single dash, as in "-server :8080".
    auto style = po::command_line_style::unix_style | po::command_line_style::allow_long_disguise;
    style &= ~po::command_line_style::allow_guessing;  // "-serv" is not "-server"
    po::store(po::command_line_parser(normalized).options(description).style(style).run(), vm);
    po::notify(vm);
    // Help is answered only after a parse that succeeded, so an unknown option next to -h still
    // gives a usage error, while -h together with conflicting options gives the help.
    if (help) return HelpRequested{};
    if (auto error = checkServerAddr(options.server)) return *error;
    if (auto error = checkServerFlags(options)) return *error;
    if (auto error = finishTurn(options, turnText, vm)) return *error;
    if (auto error = checkAccounts(options)) return *error;
  } catch (const po::error& e) {
    // Parser errors (an unknown option, a missing value, or a value given twice) carry the
    // library's own message.
    return UsageError{e.what()};
  }
  return options;
}

std::string optionSummary() {
  std::ostringstream out;
  out << "Usage of velmo:\n";
  for (const auto& o : kOptions) {
    out << "  -" << o.name;
    if (o.valueName) out << ' ' << o.valueName;
    // Each entry prints as "  -name type", then a line indented by four spaces and a tab holding
    // the help text.
    out << "\n    \t" << o.help << '\n';
  }
  return out.str();
}

}  // namespace velmo::app
