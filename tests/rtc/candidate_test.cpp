// The candidate text carried in signalling messages, and adding it to a peer.

#include <regex>

#include <gtest/gtest.h>

#include "rtc/candidate.hpp"
#include "rtc/direct_link.hpp"
#include "rtc/peer.hpp"

namespace velmo::rtc {
namespace {

// A host candidate line shared by the marshalling tests and by the tests that add a candidate to a
// real peer.
const std::string line = "candidate:1 1 udp 2122260223 127.0.0.1 50000 typ host generation 0";

// Keys come out as candidate, sdpMid, sdpMLineIndex, usernameFragment. usernameFragment is null
// even when the input sets "frag", and an unset mid or index is written as null.
TEST(MarshalCandidate, KeysInOrderAndUsernameFragmentAlwaysNull) {
  struct Case {
    const char* name;
    CandidateInit in;
    const char* want;
  };
  const Case cases[] = {
      {"all set", {line, "0", 0, "frag"},
       R"({"candidate":"candidate:1 1 udp 2122260223 127.0.0.1 50000 typ host generation 0","sdpMid":"0","sdpMLineIndex":0,"usernameFragment":null})"},
      {"no mid, no index", {"candidate:x", std::nullopt, std::nullopt, std::nullopt},
       R"({"candidate":"candidate:x","sdpMid":null,"sdpMLineIndex":null,"usernameFragment":null})"},
  };
  for (const auto& c : cases) {
    auto text = MarshalCandidate(c.in);
    ASSERT_TRUE(text) << c.name;
    EXPECT_EQ(*text, c.want) << c.name;
  }
}

TEST(MarshalCandidate, NothingForTheEndOfGatheringOrUnencodableText) {
  // The end of gathering (nullopt) and text MarshalCandidate cannot encode both give no JSON.
  // DirectLink therefore passes nothing to the other side for them.
  EXPECT_FALSE(MarshalCandidate(std::nullopt));
  EXPECT_FALSE(MarshalCandidate(CandidateInit{"candidate:\xff\xfe", "0", 0, std::nullopt}));
}

TEST(ParseCandidate, RoundTripKeepsTheUsernameFragment) {
  // Parsing keeps usernameFragment, which marshalling drops. A missing usernameFragment becomes
  // nullopt, and unknown keys such as "extra" are ignored.
  auto c = parseCandidate(R"({"candidate":"candidate:x","sdpMid":"0","sdpMLineIndex":3,"usernameFragment":"uf"})");
  ASSERT_TRUE(c) << c.error().message;
  EXPECT_EQ(*c, (CandidateInit{"candidate:x", "0", 3, "uf"}));

  auto nulls = parseCandidate(R"({"candidate":"candidate:x","sdpMid":null,"sdpMLineIndex":null,"extra":[1]})");
  ASSERT_TRUE(nulls);
  EXPECT_EQ(*nulls, (CandidateInit{"candidate:x", std::nullopt, std::nullopt, std::nullopt}));
}

TEST(ParseCandidate, MalformedTextIsAnError) {
  // Each case breaks one rule. The text must be a JSON object and candidate a string. sdpMid must
  // be a string or null, and sdpMLineIndex a whole non-negative number, with 70000 refused too.
  // usernameFragment must not be a boolean.
  const char* cases[] = {
      "not json",
      "[1,2]",
      R"("candidate")",
      R"({"candidate":5})",
      R"({"candidate":"c","sdpMid":0})",
      R"({"candidate":"c","sdpMLineIndex":"0"})",
      R"({"candidate":"c","sdpMLineIndex":-1})",
      R"({"candidate":"c","sdpMLineIndex":1.5})",
      R"({"candidate":"c","sdpMLineIndex":70000})",
      R"({"candidate":"c","usernameFragment":true})",
  };
  for (const char* text : cases) EXPECT_FALSE(parseCandidate(text)) << text;
}

// AddCandidate against a real peer that has a remote description.
class AddCandidateTest : public ::testing::Test {
 protected:
  // Gathering is limited to loopback for the whole suite, before any peer of it is created.
  static void SetUpTestSuite() { test::useLoopbackOnly(); }

  // b takes a's offer as its remote description, so AddCandidate on b has a section "0" to match.
  // The offer's ice-ufrag is kept for the usernameFragment test.
  void SetUp() override {
    auto offerer = NewPeer(test::loopbackICEServers());
    auto answerer = NewPeer(test::loopbackICEServers());
    ASSERT_TRUE(offerer && answerer);
    a = *offerer;
    b = *answerer;
    ASSERT_TRUE(a->CreateDataChannel("control"));
    auto offer = a->CreateOffer();
    ASSERT_TRUE(offer);
    ASSERT_TRUE(a->SetLocalDescription(*offer));
    ASSERT_TRUE(b->SetRemoteDescription(*offer));
    std::smatch m;
    ASSERT_TRUE(std::regex_search(offer->SDP, m, std::regex("a=ice-ufrag:(\\S+)")));
    remoteUfrag = m[1];
  }

  std::shared_ptr<Peer> a, b;
  std::string remoteUfrag;
};

TEST_F(AddCandidateTest, EmptyTextIsAcceptedAndDoesNothing) { EXPECT_TRUE(AddCandidate(*b, "")); }

TEST_F(AddCandidateTest, ValidCandidateIsAdded) {
  // Marshal must succeed here, since its result is dereferenced. The candidate then goes to b,
  // which holds a's offer.
  EXPECT_TRUE(AddCandidate(*b, *MarshalCandidate(CandidateInit{line, "0", 0, std::nullopt})));
  // Either the mid or the index alone names the section.
  EXPECT_TRUE(AddCandidate(*b, *MarshalCandidate(CandidateInit{line, std::nullopt, 0, std::nullopt})));
}

TEST_F(AddCandidateTest, ErrorsAreReturned) {
  // The cases are broken JSON, an unparseable candidate line, neither mid nor index to name a
  // section, and a mid and index that name no section of the offer.
  const std::string cases[] = {
      "{not json",
      R"({"candidate":"candidate:garbage","sdpMid":"0","sdpMLineIndex":0})",
      R"({"candidate":")" + line + R"(","sdpMid":null,"sdpMLineIndex":null})",
      R"({"candidate":")" + line + R"(","sdpMid":"7","sdpMLineIndex":7})",
  };
  for (const auto& text : cases) EXPECT_FALSE(AddCandidate(*b, text)) << text;
}

TEST_F(AddCandidateTest, UsernameFragmentOfTheCurrentGenerationIsAccepted) {
  // The ufrag is the offer's own, which b holds as its remote description, so the candidate
  // belongs to the current generation and is accepted.
  auto text = R"({"candidate":")" + line + R"(","sdpMid":"0","sdpMLineIndex":0,"usernameFragment":")" +
              remoteUfrag + R"("})";
  EXPECT_TRUE(AddCandidate(*b, text));
}

}  // namespace
}  // namespace velmo::rtc
