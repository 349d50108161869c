// A viewer reaches a host end to end: consent, refusal, busy, unknown ID, the unattended
// password, and both ways a session ends.

#include <gtest/gtest.h>

#include "access/policy.hpp"
#include "e2e/session_fixture.hpp"

namespace velmo::test {
namespace {

TEST_F(EndToEnd, AcceptedWithChosenPermissionsStartsTheSessionOnBothSides) {
  startHost();
  ViewerEvents ev;
  const proto::Permissions chosen{.View = true, .Control = true, .Files = true};
  // session() grants these permissions through the consent answer, and both the host session and
  // the viewer must then report them.
  auto [conn, sess] = session(ev, chosen);
  ASSERT_TRUE(conn && sess);
  EXPECT_EQ(sess->PeerName(), "viewer-pc");
  EXPECT_EQ(sess->Perms(), chosen);
  auto p = ev.perms.recvFor(patience);
  ASSERT_TRUE(p);
  EXPECT_EQ(*p.value, chosen);
  EXPECT_EQ(conn->Perms(), chosen);

  // A change on the host reaches the viewer.
  sess->SetControl(false);
  // Earlier permission messages may still be queued, so the loop reads until the one with Control
  // off arrives.
  for (;;) {
    auto next = ev.perms.recvFor(patience);
    ASSERT_TRUE(next) << "the new permissions did not arrive";
    if (!next.value->Control) break;
  }
  EXPECT_FALSE(conn->Perms().Control);
}

TEST_F(EndToEnd, RefusedByTheUserOrByAHostWithoutOne) {
  for (bool headless : {false, true}) {
    startHost([headless](host::Engine& e) {
      // A host with no OnConsent has nobody to ask, so it refuses on its own, and no Refused
      // status is checked.
      if (headless) e.OnConsent = nullptr;
    });
    ViewerEvents ev;
    auto f = connect(ev);
    if (!headless) answerConsent(false);
    auto r = wait(f);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), viewer::ErrRejected) << r.error().message;
    if (!headless) {
      EXPECT_TRUE(hostEv.sawStatus(host::status::Refused));
    }
    // Stops and joins the runner so the next pass can start a new engine. The framework's own
    // TearDown then finds the thread no longer joinable.
    TearDown();
  }
}

TEST_F(EndToEnd, UnknownIDAndBusyHost) {
  startHost();
  ViewerEvents ev;
  auto unknown = connect(ev, "", "999999999");
  // An ID the server doesn't know fails with ErrNotFound before any host is involved.
  EXPECT_EQ(wait(unknown).error(), viewer::ErrNotFound);

  // While the first request waits for consent, and while its session runs.
  auto first = connect(ev);
  auto req = hostEv.consents.recvFor(patience);
  ASSERT_TRUE(req);
  ViewerEvents other;
  auto second = connect(other);
  // The host is already busy while the first request still waits for consent.
  EXPECT_EQ(wait(second).error(), viewer::ErrBusy);
  req.value->Respond(true, {.View = true});
  auto conn = wait(first);
  ASSERT_TRUE(conn) << conn.error().message;
  ASSERT_TRUE(hostEv.starts.recvFor(patience));
  auto third = connect(other);
  EXPECT_EQ(wait(third).error(), viewer::ErrBusy);
  // Busy attempts are refused without asking the host's user.
  EXPECT_EQ(hostEv.consents.size(), 0u) << "a busy host asked its user";
}

TEST_F(EndToEnd, UnattendedPasswordDecidesWithoutOrWithTheUser) {
  // The policy grants control but not the clipboard, so the right password should give View and
  // Control only.
  auto policy = access::NewPolicy("s3cret pass", /*control=*/true, /*clipboard=*/false);
  ASSERT_TRUE(policy);
  startHost([&](host::Engine& e) { e.Unattended = *policy; });

  // Right: accepted at once with the policy's permissions; nobody is asked.
  ViewerEvents ev;
  auto f = connect(ev, "s3cret pass");
  auto conn = wait(f);
  ASSERT_TRUE(conn) << conn.error().message;
  const proto::Permissions granted{.View = true, .Control = true};
  EXPECT_EQ((*conn)->Perms(), granted);
  ASSERT_TRUE(hostEv.starts.recvFor(patience));
  EXPECT_EQ(hostEv.consents.size(), 0u);
  (*conn)->Close();
  ASSERT_TRUE(hostEv.ends.recvFor(patience));

  // Wrong or missing: the user decides.
  for (const char* password : {"wrong", ""}) {
    ViewerEvents refused;
    auto g = connect(refused, password);
    answerConsent(false);
    EXPECT_EQ(wait(g).error(), viewer::ErrRejected) << '"' << password << '"';
  }
}

TEST_F(EndToEnd, ViewerCloseEndsTheHostSessionAndJournalsItOnce) {
  startHost();
  ViewerEvents ev;
  auto [conn, sess] = session(ev, {.View = true, .Clipboard = true});
  ASSERT_TRUE(conn && sess);
  conn->Close();
  ASSERT_TRUE(hostEv.ends.recvFor(patience));
  EXPECT_TRUE(hostEv.sawStatus(host::status::ended(host::reason::PeerBye)));
  auto closed = ev.closed.recvFor(patience);
  ASSERT_TRUE(closed);
  EXPECT_EQ(*closed.value, "закрыто пользователем");
  // The pause gives a duplicate journal entry or a second close event time to appear before the
  // counts are checked.
  std::this_thread::sleep_for(300ms);  // nothing more may follow
  auto journal = hostEv.journal();
  ASSERT_EQ(journal.size(), 1u);
  EXPECT_EQ(journal[0].Peer, "viewer-pc");
  EXPECT_EQ(journal[0].Reason, host::reason::PeerBye);
  EXPECT_TRUE(journal[0].Clipboard);
  EXPECT_EQ(ev.closed.size(), 0u);
}

TEST_F(EndToEnd, HostEndingTheSessionClosesTheViewer) {
  // The local user's toolbar, and the application closing under a running session.
  for (bool appCloses : {false, true}) {
    startHost();
    ViewerEvents ev;
    auto [conn, sess] = session(ev, {.View = true});
    ASSERT_TRUE(conn && sess);
    if (appCloses) {
      // Stopping the engine's thread stands for the application closing, so the journal reason
      // must be AppClosing instead of ByUser.
      runner.request_stop();
    } else {
      sess->Close();
    }
    auto closed = ev.closed.recvFor(patience);
    ASSERT_TRUE(closed);
    EXPECT_EQ(*closed.value, "хост завершил сессию");
    ASSERT_TRUE(hostEv.ends.recvFor(patience));
    auto journal = hostEv.journal();
    ASSERT_FALSE(journal.empty());
    EXPECT_EQ(journal.back().Reason, appCloses ? host::reason::AppClosing : host::reason::ByUser);
    // Stops this pass's engine before the next one starts.
    TearDown();
  }
}

}  // namespace
}  // namespace velmo::test
