// Link recovery with connection states injected by the test: when ICE restarts are offered,
// what the interface is told, and when the connection is given up.

#include <chrono>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

#include "viewer/conn_probe.hpp"

namespace velmo {
namespace {

using namespace std::chrono_literals;
using viewer::ConnProbe;

// Records what the connection reports through its Events. The callbacks may run on other threads
// than the test's, so every list is read and written under mu and the getters return copies.
// closedCh lets a test wait for the close with a time limit.
struct Reports {
  std::mutex mu;
  std::vector<bool> reconnecting;
  std::vector<std::string> closed;
  util::Chan<std::string> closedCh{4};

  viewer::Events events() {
    return {.OnClosed = [this](const std::string& r) {
              std::lock_guard lock(mu);
              closed.push_back(r);
              closedCh.trySend(r);
            },
            .OnReconnecting = [this](bool on) {
              std::lock_guard lock(mu);
              reconnecting.push_back(on);
            }};
  }
  std::vector<bool> states() {
    std::lock_guard lock(mu);
    return reconnecting;
  }
  std::vector<std::string> reasons() {
    std::lock_guard lock(mu);
    return closed;
  }
};

class Recovery : public ::testing::Test {
 protected:
  void SetUp() override {
    conn = ConnProbe::make(pc, rep.events(), {.View = true}, settings);
    ASSERT_TRUE(conn);
  }
  // Sets the fake peer's state and then calls the matching ConnProbe hook: Connected calls
  // connected, Disconnected calls trouble(false) and Failed calls trouble(true). Any other state
  // only changes the fake.
  void state(rtc::PeerState s) {
    pc->setState(s);
    if (s == rtc::PeerState::Connected) ConnProbe::connected(*conn);
    if (s == rtc::PeerState::Disconnected) ConnProbe::trouble(*conn, false);
    if (s == rtc::PeerState::Failed) ConnProbe::trouble(*conn, true);
  }

  std::shared_ptr<test::FakePeer> pc = std::make_shared<test::FakePeer>();
  // Wide enough that a loaded machine's late wake-ups do not pass for the timers' own.
  viewer::Settings settings{.TroubleCheck = 300ms, .RestartSpacing = 800ms, .GiveUpAfter = 1400ms};
  Reports rep;
  std::shared_ptr<viewer::Conn> conn;
};

TEST_F(Recovery, DisconnectionThatHealsWithinTheCheckMakesNoOffer) {
  state(rtc::PeerState::Disconnected);
  // The second report of the same trouble adds no second true to the reconnecting states.
  state(rtc::PeerState::Disconnected);  // repeated trouble reports once
  std::this_thread::sleep_for(50ms);
  state(rtc::PeerState::Connected);
  // Waiting 500ms takes the test past the 300ms check, which must find the link healthy and offer
  // no restart. Reconnecting goes true on the trouble and false on the recovery.
  std::this_thread::sleep_for(settings.TroubleCheck + 200ms);
  EXPECT_EQ(pc->restarts(), 0);
  EXPECT_EQ(rep.states(), (std::vector<bool>{true, false}));
  std::this_thread::sleep_for(settings.GiveUpAfter);
  EXPECT_TRUE(rep.reasons().empty()) << "the give-up timer was stopped";
}

TEST_F(Recovery, DisconnectionThatLastsGetsARestartAfterTheCheck) {
  auto start = std::chrono::steady_clock::now();
  state(rtc::PeerState::Disconnected);
  EXPECT_EQ(pc->restarts(), 0) << "not at once";
  while (pc->restarts() == 0 && std::chrono::steady_clock::now() - start < 5s) std::this_thread::sleep_for(10ms);
  EXPECT_GE(std::chrono::steady_clock::now() - start, settings.TroubleCheck);
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(pc->restarts(), 1);
}

TEST_F(Recovery, RestartsAreSpacedEvenWhenAnAttemptFails) {
  pc->failOffers = true;
  // Failed, unlike Disconnected, offers a restart at once. With failOffers the offer fails, yet
  // the spacing still counts from that attempt.
  state(rtc::PeerState::Failed);
  state(rtc::PeerState::Failed);
  EXPECT_EQ(pc->restarts(), 1) << "a second failure within the spacing offers nothing";
  // 900ms is past the 800ms RestartSpacing, so the next failure may offer again. Reconnecting
  // stays a single true, because failed offers and repeated trouble report nothing new.
  std::this_thread::sleep_for(settings.RestartSpacing + 100ms);
  state(rtc::PeerState::Failed);
  EXPECT_EQ(pc->restarts(), 2);
  EXPECT_EQ(rep.states(), std::vector<bool>{true});
}

TEST_F(Recovery, GivenUpWhenTheLinkDoesNotComeBack) {
  auto start = std::chrono::steady_clock::now();
  state(rtc::PeerState::Failed);
  std::this_thread::sleep_for(settings.GiveUpAfter / 2);
  state(rtc::PeerState::Disconnected);  // more trouble does not restart the timer
  auto r = rep.closedCh.recvFor(5s);
  ASSERT_TRUE(r);
  EXPECT_EQ(*r.value, "соединение не восстановилось");
  // The first trouble starts the 1400ms timer. The second comes 700ms later and, had it restarted
  // the timer, the close would arrive near 2100ms; the bound is 2050ms.
  EXPECT_LT(std::chrono::steady_clock::now() - start, settings.GiveUpAfter + settings.GiveUpAfter / 2 - 50ms)
      << "the second trouble must not have restarted the timer";
  EXPECT_EQ(rep.reasons().size(), 1u);
}

TEST_F(Recovery, ConnectedAtTheLastMomentContinuesAndLaterTroubleGetsAFreshTimer) {
  state(rtc::PeerState::Failed);
  std::this_thread::sleep_for(settings.GiveUpAfter - 300ms);
  state(rtc::PeerState::Connected);
  // Connecting 1100ms after the trouble stops the timer. Another 600ms reaches 1700ms, past the
  // original 1400ms deadline, and nothing is closed.
  std::this_thread::sleep_for(600ms);  // past the first deadline
  EXPECT_TRUE(rep.reasons().empty());
  auto second = std::chrono::steady_clock::now();
  state(rtc::PeerState::Disconnected);
  auto r = rep.closedCh.recvFor(5s);
  ASSERT_TRUE(r);
  EXPECT_EQ(*r.value, "соединение не восстановилось");
  EXPECT_GE(std::chrono::steady_clock::now() - second, settings.GiveUpAfter) << "a full delay of its own";
  // The second trouble runs a full 1400ms of its own, and reconnecting reads true, false, then
  // true again.
  EXPECT_EQ(rep.states(), (std::vector<bool>{true, false, true}));
}

TEST_F(Recovery, AfterCloseNothingHappens) {
  state(rtc::PeerState::Disconnected);
  conn->Close();
  auto restartsAtClose = pc->restarts();
  state(rtc::PeerState::Failed);
  state(rtc::PeerState::Connected);
  std::this_thread::sleep_for(settings.GiveUpAfter + 200ms);
  EXPECT_EQ(pc->restarts(), restartsAtClose);
  EXPECT_EQ(rep.reasons(), std::vector<std::string>{"закрыто пользователем"});
  // Close reports its own reason once, and later state changes neither offer restarts nor report
  // reconnecting again. Nor does Close itself report reconnecting as false.
  EXPECT_EQ(rep.states(), std::vector<bool>{true});
}

TEST_F(Recovery, ReleasingTheConnectionStopsItsTimers) {
  state(rtc::PeerState::Disconnected);
  std::weak_ptr<viewer::Conn> weak = conn;
  conn.reset();  // closes and joins every timer task
  // The weak pointer expiring shows that no timer task kept the connection alive.
  EXPECT_TRUE(weak.expired());
  std::this_thread::sleep_for(settings.GiveUpAfter + 100ms);
  // Dropping the connection reports the same reason as a user's Close. No restart was offered
  // because the reset came before the 300ms check.
  EXPECT_EQ(rep.reasons(), std::vector<std::string>{"закрыто пользователем"});
  EXPECT_EQ(pc->restarts(), 0);
}

}  // namespace
}  // namespace velmo
