// The desktop client against the real service: sign-in through a browser that follows the
// redirect, token refresh and rotation, the address book and its online markers.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sqlite3.h>

#include <regex>
#include <thread>

#include "device/identity.hpp"
#include "device/proof.hpp"
#include "login/http_client.hpp"
#include "service_fixture.hpp"
#include "signal/client.hpp"
#include "util/base64.hpp"
#include "util/random.hpp"

namespace velmo {
namespace {

using test::ServiceFixture;

// Uses the fixture unchanged; sign-in goes through the fixture's scripted browser, and tokens is
// the client's token store.
class AccountSignIn : public ServiceFixture {};

TEST_F(AccountSignIn, BrowserSignInGivesASessionAndKeepsTheRefreshToken) {
  auto s = signIn();
  ASSERT_TRUE(s) << s.error().message;
  EXPECT_EQ((*s)->Email, "alice@example.com");
  EXPECT_EQ((*s)->Team, "Лаборатория");
  EXPECT_EQ((*s)->Role, "admin");
  EXPECT_THAT(lastPage(), ::testing::HasSubstr("<p>Готово. Можно вернуться в приложение и закрыть эту вкладку.</p>"));
  // The store holds the refresh token, 43 characters long.
  ASSERT_TRUE(tokens->token());
  EXPECT_EQ(tokens->token()->size(), 43u);
  auto list = (*s)->ListComputers({});
  ASSERT_TRUE(list) << list.error().message;
  EXPECT_TRUE(list->empty());

  // The next start signs in silently with the kept token, which is rotated on the way.
  std::string first = *tokens->token();
  // Restore is given no OpenBrowser, so it can only sign in from the stored refresh token. It
  // reads time from clientClock.
  auto restored = login::Restore({}, base(), {.OpenBrowser = {}, .Store = tokens, .Now = [this] { return clientClock.now(); }});
  ASSERT_TRUE(restored) << restored.error().message;
  EXPECT_EQ((*restored)->Email, "alice@example.com");
  // The stored token has changed, which shows the refresh rotated it.
  EXPECT_NE(*tokens->token(), first);
}

// Refusing on the page and returning a forged state both end Login with an error. Neither stores a
// token, and each shows its message in the browser tab.
TEST_F(AccountSignIn, TheBrowserSideCanEndItWithoutASession) {
  struct Case {
    const char* name;
    test::BrowserScript script;
    const char* error;
    const char* page;
  } cases[] = {
      {"refused on the page", {.email = "alice@example.com", .cancel = true}, "вход отклонён: access_denied",
       "<p>Вход отменён.</p>"},
      {"forged state",
       {.email = "alice@example.com", .password = test::kAlicePassword,
        .tamper = [](std::string loc) { return std::regex_replace(loc, std::regex("state=[^&]*"), "state=forged"); }},
       "несовпадение state", "<p>Ошибка: несовпадение state.</p>"},
  };
  for (const auto& c : cases) {
    auto s = login::Login({}, base(), platform(c.script));
    ASSERT_FALSE(s) << c.name;
    EXPECT_EQ(s.error().message, c.error) << c.name;
    EXPECT_FALSE(tokens->token()) << c.name;
    EXPECT_THAT(lastPage(), ::testing::HasSubstr(c.page)) << c.name;
  }
}

// After a wrong password the browser stays on the form and no redirect arrives. Login gives up
// once SignInWait, shortened to two seconds here, has passed.
TEST_F(AccountSignIn, AWrongPasswordLeavesTheUserOnThePageUntilTheWaitEnds) {
  auto p = platform({.email = "alice@example.com", .password = "wrong password"});
  p.SignInWait = std::chrono::seconds(2);
  auto s = login::Login({}, base(), p);
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().message, "истекло время ожидания входа");
}

// A new pair is fetched only when fewer than 60 of the 900 seconds remain. Before that, the same
// access token comes back and the stored refresh token stays unchanged.
TEST_F(AccountSignIn, RefreshHappensWithinSixtySecondsOfExpiryOnly) {
  auto s = signIn();
  ASSERT_TRUE(s) << s.error().message;
  auto first = (*s)->AccessToken({});
  ASSERT_TRUE(first);
  std::string firstRefresh = *tokens->token();

  // 900 - 61 = 839 seconds elapsed leaves 61 seconds, one more than the threshold.
  clientClock.advance(std::chrono::seconds(900 - 61));
  auto stillFirst = (*s)->AccessToken({});
  ASSERT_TRUE(stillFirst);
  EXPECT_EQ(*stillFirst, *first);
  EXPECT_EQ(*tokens->token(), firstRefresh);

  clientClock.advance(std::chrono::seconds(2));  // 59 s left
  auto second = (*s)->AccessToken({});
  ASSERT_TRUE(second) << second.error().message;
  EXPECT_NE(*second, *first);
  EXPECT_NE(*tokens->token(), firstRefresh);
  EXPECT_TRUE((*s)->ListComputers({})) << "the new token works";
}

TEST_F(AccountSignIn, ConcurrentCallersShareOneRefresh) {
  auto s = signIn();
  ASSERT_TRUE(s) << s.error().message;
  // The whole lifetime passes, so every caller below needs a refresh.
  clientClock.advance(std::chrono::seconds(900));
  // Two refreshes would present the same refresh token twice, which ends the whole sign-in,
  // so every caller succeeding with the same token shows there was one.
  std::vector<util::Result<std::string>> results(8);
  {
    // The jthreads join when the block ends, so every result is set before the checks.
    std::vector<std::jthread> callers;
    for (auto& r : results) callers.emplace_back([&r, &s] { r = (*s)->AccessToken({}); });
  }
  for (const auto& r : results) {
    ASSERT_TRUE(r) << r.error().message;
    EXPECT_EQ(*r, *results[0]);
  }
  EXPECT_TRUE((*s)->ListComputers({}));
}

// A rotated refresh token presented after the grace period ends the sign-in. The session's access
// token and its current refresh token are refused as well.
TEST_F(AccountSignIn, AUsedRefreshTokenEndsTheWholeSignIn) {
  auto s = signIn();
  ASSERT_TRUE(s) << s.error().message;
  std::string stolen = *tokens->token();
  clientClock.advance(std::chrono::seconds(900));
  ASSERT_TRUE((*s)->AccessToken({}));
  std::string current = *tokens->token();
  serviceNow_ += accounts::kRefreshGrace + 1;  // within the grace period it would get `current`'s pair

  auto replay = login::postToken({}, base(), {{"grant_type", "refresh_token"}, {"refresh_token", stolen}});
  ASSERT_FALSE(replay);
  EXPECT_EQ(replay.error().message, "token: invalid_grant");

  auto list = (*s)->ListComputers({});
  ASSERT_FALSE(list);
  EXPECT_EQ(list.error().message, "/api/computers: статус 401");
  auto next = login::postToken({}, base(), {{"grant_type", "refresh_token"}, {"refresh_token", current}});
  ASSERT_FALSE(next);
  EXPECT_EQ(next.error().message, "token: invalid_grant");
}

// The service refuses the stored token, so Restore fails with that error and removes the token
// from the store.
TEST_F(AccountSignIn, RestoreWithARefusedTokenForgetsIt) {
  tokens->put("not-a-token-of-this-service");
  auto r = login::Restore({}, base(), {.OpenBrowser = {}, .Store = tokens, .Now = [this] { return clientClock.now(); }});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "token: invalid_grant");
  EXPECT_FALSE(tokens->token());
}

// With an unreachable store the session keeps its refresh token in memory and still refreshes.
// Nothing reaches the store meanwhile, so it is empty once reachable again.
TEST_F(AccountSignIn, WithoutAReachableStoreTheSignInLastsForTheProcess) {
  tokens->setReachable(false);
  auto s = signIn();
  ASSERT_TRUE(s) << s.error().message;
  clientClock.advance(std::chrono::seconds(900));
  EXPECT_TRUE((*s)->ListComputers({})) << "refreshes with the token it holds";
  tokens->setReachable(true);
  EXPECT_FALSE(tokens->token());
}

// A host registered with the server, as the desktop application registers.
struct RegisteredHost {
  // Kept open so the host stays registered, and therefore online, for as long as the caller holds
  // it.
  std::shared_ptr<signal::Client> client;
  // The host ID the server granted, or empty if registration failed.
  std::string id;
};

// Registers as the host of `device`, proving that it holds the key, so the server grants its ID.
RegisteredHost registerHost(const std::string& url, const device::Identity& device) {
  auto c = signal::Client::Dial(url);
  EXPECT_TRUE(c) << (c ? "" : c.error().message);
  if (!c) return {};
  // The same timestamp goes into the proof and into KeyTime.
  const std::int64_t now = std::chrono::duration_cast<std::chrono::seconds>(
                               std::chrono::system_clock::now().time_since_epoch())
                               .count();
  EXPECT_TRUE((*c)->Send({.Type = "register",
                          .Name = "Лаб-1",
                          .DeviceKey = device.Key(),
                          .DesiredID = device.ConnectionID(),
                          .KeyProof = device::registrationProof(device, now),
                          .KeyTime = now}));
  auto m = (*c)->In().recvFor(std::chrono::seconds(10));
  EXPECT_TRUE(m.value && m.value->Type == "registered");
  return {*c, m.value ? m.value->HostID : ""};
}

// A device key of its own for each test, so that IDs never collide between runs.
util::Result<device::Identity> randomDevice() {
  // Thirty-two random bytes seed the identity, so each call gives a new key and ID.
  std::array<std::uint8_t, 32> seed{};
  util::secureRandom(seed);
  return device::Identity::fromSeed(seed);
}

// Polls the address book up to 100 times, 50 ms apart, for about five seconds in all. It stops
// once the computer with id shows the wanted online state, and a failed listing counts as a miss.
bool onlineWithin(login::Session& s, const std::string& id, bool wanted) {
  for (int i = 0; i < 100; ++i) {
    auto list = s.ListComputers({});
    if (list)
      for (const auto& c : *list)
        if (c.ConnID == id && c.Online == wanted) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return false;
}

TEST_F(AccountSignIn, TheAddressBookIsTheTeamsAndShowsWhoIsOnline) {
  auto alice = signIn();
  ASSERT_TRUE(alice) << alice.error().message;
  auto device = randomDevice();
  ASSERT_TRUE(device);
  const std::string key = device->Key();
  const std::string id = device->ConnectionID();
  ASSERT_TRUE((*alice)->AddComputer({}, key, id, "Лаб-1", "Стенды"));
  // Adding the same key and ID again replaces the entry, so the book still holds a single computer
  // with the new name.
  ASSERT_TRUE((*alice)->AddComputer({}, key, id, "Лаб-1 (новый)", "Стенды")) << "re-adding updates";

  auto list = (*alice)->ListComputers({});
  ASSERT_TRUE(list);
  ASSERT_EQ(list->size(), 1u);
  EXPECT_EQ((*list)[0].Name, "Лаб-1 (новый)");
  EXPECT_EQ((*list)[0].Group, "Стенды");
  // No host has registered yet, so the computer shows as offline.
  EXPECT_FALSE((*list)[0].Online);

  {
    // Registering with the device's own key gets the ID the book holds, which turns it online.
    // Closing the connection turns it offline.
    auto host = registerHost(signalURL(), *device);
    ASSERT_EQ(host.id, id);
    EXPECT_TRUE(onlineWithin(**alice, id, true));
    host.client->Close();
  }
  EXPECT_TRUE(onlineWithin(**alice, id, false));

  // Another team sees none of it.
  auto bob = signIn("bob@example.com", test::kBobPassword);
  ASSERT_TRUE(bob) << bob.error().message;
  EXPECT_EQ((*bob)->Team, "Склад");
  auto bobs = (*bob)->ListComputers({});
  ASSERT_TRUE(bobs);
  EXPECT_TRUE(bobs->empty());
}

TEST_F(AccountSignIn, ComputersMustMatchTheirKeys) {
  auto s = signIn();
  ASSERT_TRUE(s) << s.error().message;
  auto device = randomDevice();
  ASSERT_TRUE(device);
  const std::string key = device->Key();
  const std::string id = device->ConnectionID();
  // Picks an ID that surely differs from the device's.
  std::string otherID = id == "123456789" ? "987654321" : "123456789";
  struct Case {
    std::string key, id;
  } cases[] = {
      {key, otherID},                                                   // someone else's ID
      {util::base64Encode(std::string(31, 'k')), id},                   // short key
      {key.substr(0, key.size() - 1), id},                              // not Base64
      {"", id},
  };
  for (const auto& c : cases) {
    auto st = (*s)->AddComputer({}, c.key, c.id, "x", "");
    ASSERT_FALSE(st) << c.key << " " << c.id;
    EXPECT_EQ(st.error().message, "добавление компьютера: статус 400");
  }
  // None of the refused adds reached the book.
  EXPECT_TRUE((*s)->ListComputers({})->empty());
}

// Each report is stored with the account that sent it and that account's team. Fields left out are
// stored as 0 for control and clipboard and as an empty reason.
TEST_F(AccountSignIn, SessionReportsAreKeptWithTheirAccountAndTeam) {
  auto s = signIn();
  ASSERT_TRUE(s) << s.error().message;
  ASSERT_TRUE((*s)->ReportSession({}, {.Peer = "Петя", .Started = 10, .Ended = 70, .Control = true, .Reason = "готово"}));
  ASSERT_TRUE((*s)->ReportSession({}, {.Peer = "Вася", .Started = 80, .Ended = 90}));
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open_v2(file().c_str(), &db, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
  sqlite3_stmt* st = nullptr;
  ASSERT_EQ(sqlite3_prepare_v2(db,
                               "SELECT a.email, s.team, s.peer, s.started, s.ended, s.control, s.clipboard, s.reason "
                               "FROM sessions s JOIN accounts a ON a.id = s.account_id ORDER BY s.id",
                               -1, &st, nullptr),
            SQLITE_OK);
  std::vector<std::string> rows;
  while (sqlite3_step(st) == SQLITE_ROW) {
    std::string row;
    // All eight columns are read as text, so numbers appear as digits, such as 10, 70 and 1.
    for (int i = 0; i < 8; ++i) row += std::string(reinterpret_cast<const char*>(sqlite3_column_text(st, i))) + "|";
    rows.push_back(row);
  }
  sqlite3_finalize(st);
  sqlite3_close(db);
  EXPECT_EQ(rows, (std::vector<std::string>{"alice@example.com|Лаборатория|Петя|10|70|1|0|готово|",
                                            "alice@example.com|Лаборатория|Вася|80|90|0|0||"}));
}

// A team may keep three computers and two session reports, and an account may make six writes a
// minute.
class SmallTeamLimits : public ServiceFixture {
 protected:
  void adjust(accounts::Settings& s) override {
    s.MaxComputersPerTeam = 3;
    s.MaxSessionsPerTeam = 2;
    s.WritesPerMinute = 6;
  }

  // Reads the stored peers oldest first, opening the file read-only.
  std::vector<std::string> keptPeers() {
    sqlite3* db = nullptr;
    EXPECT_EQ(sqlite3_open_v2(file().c_str(), &db, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(db, "SELECT peer FROM sessions ORDER BY id", -1, &st, nullptr);
    std::vector<std::string> peers;
    while (sqlite3_step(st) == SQLITE_ROW) peers.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(st, 0)));
    sqlite3_finalize(st);
    sqlite3_close(db);
    return peers;
  }
};

TEST_F(SmallTeamLimits, ATeamKeepsABoundedBookAndReportsAndAnAccountWritesAtABoundedRate) {
  auto alice = signIn();
  ASSERT_TRUE(alice) << alice.error().message;
  std::vector<device::Identity> devices;
  for (int i = 0; i < 4; ++i) devices.push_back(*randomDevice());
  auto add = [&](login::Session& s, const device::Identity& d, const std::string& name) {
    return s.AddComputer({}, d.Key(), d.ConnectionID(), name, "");
  };
  // Three adds fill the book, and the fourth computer is refused with 409.
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(add(**alice, devices[i], "ПК " + std::to_string(i))) << i;
  auto full = add(**alice, devices[3], "лишний");
  ASSERT_FALSE(full);
  EXPECT_EQ(full.error().message, "добавление компьютера: статус 409");
  // Updating a computer already in the book is still allowed, and the count stays at three.
  EXPECT_TRUE(add(**alice, devices[0], "ПК 0 переименован")) << "a computer already in the book is updated";
  EXPECT_EQ((*alice)->ListComputers({})->size(), 3u);

  // Five writes so far: one more fits in the minute, the next waits for the next minute.
  ASSERT_TRUE((*alice)->ReportSession({}, {.Peer = "первый", .Started = 1, .Ended = 2}));
  // This is the seventh write within the minute, so it gets 429 and is not stored.
  auto tooFast = (*alice)->ReportSession({}, {.Peer = "лишний", .Started = 3, .Ended = 4});
  ASSERT_FALSE(tooFast);
  EXPECT_EQ(tooFast.error().message, "репорт сессии: статус 429");
  serviceNow_ += 60;
  for (const char* peer : {"второй", "третий"}) ASSERT_TRUE((*alice)->ReportSession({}, {.Peer = peer, .Started = 5, .Ended = 6}));
  // The team keeps two reports, so the third stored report pushes out the first.
  EXPECT_EQ(keptPeers(), (std::vector<std::string>{"второй", "третий"})) << "the oldest report goes";

  // Another team's book and allowance are its own.
  auto bob = signIn("bob@example.com", test::kBobPassword);
  ASSERT_TRUE(bob) << bob.error().message;
  // Bob's team accepts the computer Alice's team had no room for.
  EXPECT_TRUE(add(**bob, devices[3], "склад"));
}

}  // namespace
}  // namespace velmo
