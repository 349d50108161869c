/*
 * Tests the JSON form of signalling messages. marshal writes snake_case keys in a fixed order and
 * leaves out empty strings, a false accepted and absent perms. unmarshalSignal must read each
 * result back to an equal message. The reader accepts unknown, missing and null keys but rejects
 * anything that is not one object with correctly typed members, including invalid UTF-8. The
 * writer instead replaces invalid UTF-8.
 */
#include "proto/signal_msg.hpp"

#include <gtest/gtest.h>

using namespace velmo::proto;

TEST(SignalMsg, WritesKeysInOrderAndLeavesEmptyOnesOut) {
  SignalMsg full;
  full.Type = "connect-response";
  full.HostID = "123456789";
  full.Name = "Lab";
  full.HostKind = "computer";
  full.DeviceKey = "a2V5";
  full.DesiredID = "987654321";
  full.KeyProof = "c2ln";
  full.KeyTime = 1700000000;
  full.Accepted = true;
  full.Perms = Permissions{.View = true, .Control = false, .Clipboard = true, .Files = false};
  full.SDP = "v=0";
  full.Candidate = "{}";
  full.Reason = "busy";
  // The first server has an empty username and credential, so its entry holds only urls.
  full.ICEServers = {{{"stun:a:19302"}, "", ""}, {{"turn:b:3478"}, "1700000000", "c3Vw"}};
  full.Salt = "s";
  full.Nonce = "n";
  full.Response = "r";

  // The second case sets Accepted false, so only type and reason appear. The third shows that
  // perms, once present, always writes view and control, even when they are false.
  const std::pair<SignalMsg, std::string> cases[] = {
      {SignalMsg{.Type = "peer-left"}, R"({"type":"peer-left"})"},
      {SignalMsg{.Type = "connect-response", .Accepted = false, .Reason = "busy"},
       R"({"type":"connect-response","reason":"busy"})"},
      {SignalMsg{.Type = "x", .Perms = Permissions{}}, R"({"type":"x","perms":{"view":false,"control":false}})"},
      {full,
       R"({"type":"connect-response","host_id":"123456789","name":"Lab","host_kind":"computer",)"
       R"("device_key":"a2V5","desired_id":"987654321","key_proof":"c2ln","key_time":1700000000,"accepted":true,)"
       R"("perms":{"view":true,"control":false,"clipboard":true},"sdp":"v=0","candidate":"{}","reason":"busy",)"
       R"("ice_servers":[{"urls":["stun:a:19302"]},{"urls":["turn:b:3478"],"username":"1700000000","credential":"c3Vw"}],)"
       R"("salt":"s","nonce":"n","response":"r"})"},
  };
  for (const auto& [m, want] : cases) {
    EXPECT_EQ(marshal(m), want);
    auto back = unmarshalSignal(want);
    ASSERT_TRUE(back) << want;
    EXPECT_EQ(*back, m) << want;
  }
}

TEST(SignalMsg, ReaderIsTolerantOfUnknownMissingAndNullKeys) {
  // host_id and perms are null and extra is unknown; none of them makes the read fail.
  auto m = unmarshalSignal(R"({"type":"register","name":"Офис","extra":{"x":[1,2]},"host_id":null,"perms":null})");
  ASSERT_TRUE(m);
  EXPECT_EQ(m->Type, "register");
  EXPECT_EQ(m->Name, "Офис");
  EXPECT_EQ(m->HostID, "");
  EXPECT_FALSE(m->Perms);

  auto noType = unmarshalSignal("{}");
  ASSERT_TRUE(noType);
  EXPECT_EQ(noType->Type, "");

  auto perms = unmarshalSignal(R"({"type":"connect-response","accepted":true,"perms":{"view":true}})");
  ASSERT_TRUE(perms && perms->Perms);
  EXPECT_EQ(*perms->Perms, (Permissions{.View = true}));
}

TEST(SignalMsg, DropsTextThatIsNotAWellTypedObject) {
  // The last case has a name holding a byte that is not UTF-8, which reading refuses even though
  // writing tolerates it.
  for (const char* bad : {"", "not json", "[]", "\"register\"", "42", "null", R"({"type":"a")",
                          R"({"type":1})", R"({"accepted":"yes"})", R"({"perms":[true]})",
                          R"({"perms":{"view":1}})", R"({"ice_servers":{}})", R"({"ice_servers":[1]})",
                          R"({"ice_servers":[{"urls":"stun:x"}]})", "{\"name\":\"\xff\"}"})
    EXPECT_FALSE(unmarshalSignal(bad)) << bad;
}

TEST(SignalMsg, BrokenUtf8IsReplacedNotFatalOnWrite) {
  SignalMsg m{.Type = "connect-request", .Name = "ab\xff"};
  // The bad byte becomes U+FFFD, written as its three UTF-8 bytes.
  EXPECT_EQ(marshal(m), "{\"type\":\"connect-request\",\"name\":\"ab\xEF\xBF\xBD\"}");
}
