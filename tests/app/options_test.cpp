/*
 * Tests parseOptions, which turns an argument list into Options, HelpRequested or UsageError. A
 * UsageError's message is compared as the exact text the user sees. Groups of flags are checked
 * for defaults, for their dependence on -server or -accounts and for value formats. turnSecret and
 * optionSummary are tested alongside. Each case first asserts which variant alternative it got and
 * only then reads its fields.
 */
#include "app/options.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <tuple>

#include "app/turn_secret.hpp"

using namespace velmo::app;

TEST(Options, AcceptsBothDashFormsAndBothValueForms) {
  // A flag may take one or two dashes, with its value either as the next argument or after '='. An
  // empty value, given either way, leaves the option at its default rather than being an error.
  struct Case {
    std::vector<std::string> args;
    // want uses designated initializers, so any field not named keeps its default; the empty
    // argument list expects all defaults.
    Options want;
  } cases[] = {
      {{}, {}},
      {{"-server", ":9000"}, {.server = ":9000"}},
      {{"--server", ":9000"}, {.server = ":9000"}},
      {{"-server=:9000"}, {.server = ":9000"}},
      {{"--server=:9000"}, {.server = ":9000"}},
      {{"--service", "run"}, {.service = "run"}},
      {{"--service-helper"}, {.serviceHelper = true}},
      {{"-service-helper", "-name", "Lab"}, {.name = "Lab", .serviceHelper = true}},
      {{"-name=Офис 2"}, {.name = "Офис 2"}},
      {{"-server", ":9000", "-service-helper"}, {.server = ":9000", .serviceHelper = true}},
      {{"-service="}, {}},
      {{"-service", ""}, {}},
      {{"-name="}, {}},
  };
  for (const auto& c : cases) {
    auto r = parseOptions(c.args);
    ASSERT_TRUE(std::holds_alternative<Options>(r)) << ::testing::PrintToString(c.args);
    const auto& got = std::get<Options>(r);
    EXPECT_EQ(got.server, c.want.server);
    EXPECT_EQ(got.name, c.want.name);
    EXPECT_EQ(got.service, c.want.service);
    EXPECT_EQ(got.serviceHelper, c.want.serviceHelper);
  }
}

TEST(Options, HelpAndErrors) {
  // Help wins even when it follows other valid options, as in the last list.
  for (auto args : {std::vector<std::string>{"-h"}, {"-help"}, {"--help"}, {"-name", "x", "-h"}})
    EXPECT_TRUE(std::holds_alternative<HelpRequested>(parseOptions(args))) << args[0];
  // Rejected: an unknown flag, a string flag with no value, an abbreviated name ("-serv"), a flag
  // at the end missing its value, and a value attached to a boolean flag.
  for (auto args : {std::vector<std::string>{"-bogus"}, {"-server"}, {"-serv", ":1"}, {"--name"},
                    {"-service-helper=yes"}})
    EXPECT_TRUE(std::holds_alternative<UsageError>(parseOptions(args))) << ::testing::PrintToString(args);
}

// Each flag must appear with its value type and help text. A boolean flag such as -service-helper
// is followed straight by a newline, with no type.
TEST(Options, SummaryListsEveryOptionWithItsHelpText) {
  std::string s = optionSummary();
  for (const char* text : {"-server string", "режим сервера-рандеву: адрес, напр. :8080", "-name string",
                           "имя этой машины", "-service string",
                           "служба Windows: install|uninstall|start|stop|status|run", "-service-helper\n",
                           "внутреннее: headless-хост в пользовательской сессии (запускает служба)"})
    EXPECT_NE(s.find(text), std::string::npos) << text;
}

TEST(Options, TurnRelayOptionsWithTheirDefaults) {
  // Without -turn-public-ip the relay stays off whatever the -server address. With one, and no
  // -turn-url, the URL is built from the public IP and the -turn-listen port, 3478 by default,
  // with an IPv6 address in brackets. -turn-ttl takes a number with a unit such as 90s or 2h, and
  // a port range with equal bounds is one port.
  struct Case {
    std::vector<std::string> args;
    TurnFlags want;
  } cases[] = {
      {{"-server", ":8080"}, {}},
      {{"-server", "[::1]:65535"}, {}},
      {{"-server", ":8080", "-turn-public-ip", "203.0.113.7"},
       {.publicIP = "203.0.113.7", .url = "turn:203.0.113.7:3478?transport=udp"}},
      {{"-server", ":8080", "-turn-public-ip", "203.0.113.7", "-turn-allow-private"},
       {.publicIP = "203.0.113.7", .url = "turn:203.0.113.7:3478?transport=udp", .allowPrivate = true}},
      {{"-server=:8080", "--turn-public-ip=2001:db8::7", "-turn-listen", "0.0.0.0:3479"},
       {.listen = "0.0.0.0:3479", .publicIP = "2001:db8::7", .url = "turn:[2001:db8::7]:3479?transport=udp"}},
      {{"-server", ":8080", "-turn-public-ip", "203.0.113.7", "-turn-url", "turn:relay.example:3478",
        "-turn-realm", "example", "-turn-ports", "40000-40100", "-turn-ttl", "90s", "-turn-secret-file", "/etc/s"},
       {.publicIP = "203.0.113.7", .url = "turn:relay.example:3478", .realm = "example", .minPort = 40000,
        .maxPort = 40100, .secretFile = "/etc/s", .ttl = std::chrono::seconds(90)}},
      {{"-server", ":8080", "-turn-public-ip", "203.0.113.7", "-turn-ttl", "2h", "-turn-ports", "5000-5000"},
       {.publicIP = "203.0.113.7", .url = "turn:203.0.113.7:3478?transport=udp", .minPort = 5000,
        .maxPort = 5000, .ttl = std::chrono::hours(2)}},
  };
  for (const auto& c : cases) {
    auto r = parseOptions(c.args);
    ASSERT_TRUE(std::holds_alternative<Options>(r))
        << ::testing::PrintToString(c.args) << ": " << std::get<UsageError>(r).message;
    const auto& got = std::get<Options>(r).turn;
    auto where = ::testing::PrintToString(c.args);
    // enabled() is a method, not a field, so it is computed on both sides and compared.
    EXPECT_EQ(got.enabled(), c.want.enabled()) << where;
    EXPECT_EQ(got.listen, c.want.listen) << where;
    EXPECT_EQ(got.publicIP, c.want.publicIP) << where;
    EXPECT_EQ(got.url, c.want.url) << where;
    EXPECT_EQ(got.realm, c.want.realm) << where;
    EXPECT_EQ(got.minPort, c.want.minPort) << where;
    EXPECT_EQ(got.maxPort, c.want.maxPort) << where;
    EXPECT_EQ(got.secretFile, c.want.secretFile) << where;
    EXPECT_EQ(got.ttl, c.want.ttl) << where;
    EXPECT_EQ(got.allowPrivate, c.want.allowPrivate) << where;
  }
}

TEST(Options, TurnRelayOptionErrors) {
  const std::vector<std::string> relay = {"-server", ":8080", "-turn-public-ip", "203.0.113.7"};
  // with() appends extra arguments to a valid relay setup, so each such case fails only because of
  // its own flag.
  auto with = [&](std::vector<std::string> extra) {
    auto args = relay;
    args.insert(args.end(), extra.begin(), extra.end());
    return args;
  };
  // The -server port must be present and within 1 to 65535: ":0", 99999, a bare "[::1]" and "80x"
  // all give the same message. Other -turn-* flags need -turn-public-ip. Port ranges fail for 0,
  // reversed bounds, 70000 or a single number. A TTL needs a unit and must be positive. A
  // -turn-listen without a port leaves the URL's port unknown, so -turn-url is required.
  struct Case {
    std::vector<std::string> args;
    const char* error;
  } cases[] = {
      {{"-turn-public-ip", "203.0.113.7"}, "-turn-*: только вместе с -server"},
      {{"-server", "127.0.0.1:99999"}, "-server: ожидается адрес с портом от 1 до 65535, напр. :8080"},
      {{"-server", ":0"}, "-server: ожидается адрес с портом от 1 до 65535, напр. :8080"},
      {{"-server", "[::1]"}, "-server: ожидается адрес с портом от 1 до 65535, напр. :8080"},
      {{"-server", "host:80x"}, "-server: ожидается адрес с портом от 1 до 65535, напр. :8080"},
      {{"-server", ":8080", "-turn-realm", "x"}, "-turn-*: нужен -turn-public-ip"},
      {{"-server", ":8080", "-turn-allow-private"}, "-turn-*: нужен -turn-public-ip"},
      {{"-server", ":8080", "-turn-secret-file", "/etc/s"}, "-turn-*: нужен -turn-public-ip"},
      {with({"-turn-ports", "0-100"}), "-turn-ports: ожидается MIN-MAX, напр. 49152-65535"},
      {with({"-turn-ports", "200-100"}), "-turn-ports: ожидается MIN-MAX, напр. 49152-65535"},
      {with({"-turn-ports", "100-70000"}), "-turn-ports: ожидается MIN-MAX, напр. 49152-65535"},
      {with({"-turn-ports", "49152"}), "-turn-ports: ожидается MIN-MAX, напр. 49152-65535"},
      {with({"-turn-ttl", "10"}), "-turn-ttl: ожидается длительность, напр. 10m"},
      {with({"-turn-ttl", "0m"}), "-turn-ttl: ожидается длительность, напр. 10m"},
      {with({"-turn-ttl", "-5m"}), "-turn-ttl: ожидается длительность, напр. 10m"},
      {with({"-turn-listen", "0.0.0.0"}), "-turn-url: нужен, когда у -turn-listen нет порта"},
  };
  for (const auto& c : cases) {
    auto r = parseOptions(c.args);
    ASSERT_TRUE(std::holds_alternative<UsageError>(r)) << ::testing::PrintToString(c.args);
    EXPECT_EQ(std::get<UsageError>(r).message, c.error) << ::testing::PrintToString(c.args);
  }
  // The secret is never a command-line value.
  EXPECT_TRUE(std::holds_alternative<UsageError>(parseOptions(with({"-turn-secret", "s"}))));
}

TEST(Options, TurnSecretFromFileOrEnvironment) {
  auto path = std::filesystem::path(::testing::TempDir()) / "turn-secret";
  {
    std::ofstream(path) << "from file\r\nsecond line\n";
  }
  // env builds a lookup that returns the given value for kTurnSecretEnv and nullptr for any other
  // name.
  auto env = [](const char* value) {
    return [value](const char* name) { return std::string_view(name) == kTurnSecretEnv ? value : nullptr; };
  };
  // The file wins over the environment, and only its first line is used, without the trailing CR.
  EXPECT_EQ(turnSecret(path.string(), env("from env")).value_or("?"), "from file");
  EXPECT_EQ(turnSecret("", env("from env")).value_or("?"), "from env");
  // With neither source, the error tells where a secret can come from.
  auto none = turnSecret("", env(nullptr));
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().message, "TURN-relay: секрет не задан (VELMO_TURN_SECRET или -turn-secret-file)");
  // An empty environment value counts as no secret.
  EXPECT_FALSE(turnSecret("", env("")));
  // A file that cannot be read is an error of its own, prefixed with the flag name.
  auto missing = turnSecret((path.parent_path() / "no-such-file").string(), env("from env"));
  ASSERT_FALSE(missing) << "a missing file must not fall back to the environment";
  EXPECT_TRUE(missing.error().message.starts_with("-turn-secret-file: ")) << missing.error().message;
  std::filesystem::remove(path);
}

TEST(Options, SummaryListsTheTurnRelayOptions) {
  std::string s = optionSummary();
  for (const char* text : {"-turn-listen string", "-turn-ports string", "-turn-public-ip string",
                           "включить TURN-relay сервера: публичный IP для клиентов", "-turn-realm string",
                           "-turn-secret-file string", "VELMO_TURN_SECRET", "-turn-ttl duration", "-turn-url string"})
    EXPECT_NE(s.find(text), std::string::npos) << text;
  // The summary is ordered by flag name, so -service-helper comes before -turn-listen.
  EXPECT_LT(s.find("-service-helper"), s.find("-turn-listen")) << "options are listed by name";
  // The trailing space keeps -turn-secret-file from matching; only a flag named exactly
  // -turn-secret would.
  EXPECT_EQ(s.find("-turn-secret "), std::string::npos) << "no command-line secret";
}

TEST(Options, AccountServiceFlags) {
  // With -server, -accounts only names the file for the account service. Without -server, one
  // -account-* command acts on that file, and -team and -role belong to -account-add.
  struct Case {
    std::vector<std::string> args;
    AccountFlags want;
  } good[] = {
      {{"-server", ":80", "-accounts", "/a.db"}, {.file = "/a.db"}},
      {{"-accounts", "a.db", "-account-add", "x@y", "-team", "T", "-role", "admin"},
       {.file = "a.db", .add = "x@y", .team = "T", .role = "admin"}},
      {{"--accounts=a.db", "--account-list"}, {.file = "a.db", .list = true}},
      {{"-accounts", "a.db", "-account-remove", "x@y"}, {.file = "a.db", .remove = "x@y"}},
      {{"-accounts", "a.db", "-account-password", "x@y"}, {.file = "a.db", .password = "x@y"}},
  };
  for (const auto& c : good) {
    auto r = parseOptions(c.args);
    ASSERT_TRUE(std::holds_alternative<Options>(r)) << ::testing::PrintToString(c.args);
    const AccountFlags& got = std::get<Options>(r).accounts;
    // std::tie compares all seven fields in one assertion.
    EXPECT_EQ(std::tie(got.file, got.add, got.remove, got.password, got.list, got.team, got.role),
              std::tie(c.want.file, c.want.add, c.want.remove, c.want.password, c.want.list, c.want.team, c.want.role))
        << ::testing::PrintToString(c.args);
  }
  // -account-*, -team and -role need -accounts. -accounts alone does nothing, -server excludes the
  // -account-* commands, and -team and -role go only with -account-add.
  struct Bad {
    std::vector<std::string> args;
    const char* error;
  } bad[] = {
      {{"-account-list"}, "-account-*: только вместе с -accounts"},
      {{"-team", "T"}, "-account-*: только вместе с -accounts"},
      {{"-accounts", "a.db"}, "-accounts: нужен -server или одна из команд -account-*"},
      {{"-server", ":80", "-accounts", "a.db", "-account-list"}, "-account-*: не вместе с -server"},
      {{"-accounts", "a.db", "-account-list", "-team", "T"}, "-team, -role: только с -account-add"},
  };
  for (const auto& c : bad) {
    auto r = parseOptions(c.args);
    ASSERT_TRUE(std::holds_alternative<UsageError>(r)) << ::testing::PrintToString(c.args);
    EXPECT_EQ(std::get<UsageError>(r).message, c.error) << ::testing::PrintToString(c.args);
  }
}

TEST(Options, ServerTLSAndTrustedProxies) {
  // The three values arrive in both forms, and the proxy list is kept verbatim as one string,
  // spaces included.
  auto r = parseOptions({"-server", ":443", "-tls-cert", "/c.pem", "-tls-key=/k.pem", "-trust-proxy", "10.0.0.0/8, ::1"});
  ASSERT_TRUE(std::holds_alternative<Options>(r));
  const ServerFlags& f = std::get<Options>(r).serverFlags;
  using Texts = std::tuple<std::string, std::string, std::string>;
  EXPECT_EQ(Texts(f.tlsCert, f.tlsKey, f.trustProxy), Texts("/c.pem", "/k.pem", "10.0.0.0/8, ::1"));
  // These flags only apply with -server, and a certificate and a key must be given together.
  struct Bad {
    std::vector<std::string> args;
    const char* error;
  } bad[] = {
      {{"-tls-cert", "/c.pem", "-tls-key", "/k.pem"}, "-tls-cert, -tls-key, -trust-proxy: только вместе с -server"},
      {{"-trust-proxy", "10.0.0.0/8"}, "-tls-cert, -tls-key, -trust-proxy: только вместе с -server"},
      {{"-server", ":443", "-tls-cert", "/c.pem"}, "-tls-cert и -tls-key: нужны оба"},
      {{"-server", ":443", "-tls-key", "/k.pem"}, "-tls-cert и -tls-key: нужны оба"},
  };
  for (const auto& c : bad) {
    auto got = parseOptions(c.args);
    ASSERT_TRUE(std::holds_alternative<UsageError>(got)) << ::testing::PrintToString(c.args);
    EXPECT_EQ(std::get<UsageError>(got).message, c.error) << ::testing::PrintToString(c.args);
  }
  // Rejected: an IPv4 prefix longer than 32, a host name, an empty item after a trailing comma,
  // and a blank list.
  for (const char* list : {"10.0.0.0/33", "proxy.example", "10.0.0.1,", " "}) {
    auto got = parseOptions({"-server", ":80", "-trust-proxy", list});
    ASSERT_TRUE(std::holds_alternative<UsageError>(got)) << list;
    // Only the prefix is fixed; the rest of the message can vary by list.
    EXPECT_TRUE(std::get<UsageError>(got).message.starts_with("-trust-proxy:")) << list;
  }
}
