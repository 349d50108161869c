/*
 * Tests the JSON form of control and input channel messages. marshal writes members in a fixed
 * order under short keys and leaves out most zero, empty or absent members. unmarshalCtl and
 * unmarshalInput must read each output back to an equal message. Readers take missing or null
 * members as zero and skip unknown keys. They reject wrong JSON types, non-integers, integers
 * outside the 64-bit range, non-object top levels and trailing content.
 */
#include <gtest/gtest.h>

#include "proto/channel_msg.hpp"

namespace velmo::proto {
namespace {

TEST(CtlMsg, MembersInOrderAndZeroValuesLeftOut) {
  struct Case {
    CtlMsg m;
    const char* want;
  };
  // Every member is set, yet false values still vanish: files in perms and p of the second display
  // are left out.
  CtlMsg full{"displays", 1, 2, 3, 4, Permissions{true, false, true, false}, 5,
              {{0, 1920, 1080, true}, {1, 1280, 1024, false}}, 1, -1, 50};
  // Type is always written, even when empty. In perms, view and control are always written, while
  // clipboard and files appear only when true. A Q of -1 shows that negative values are kept, and
  // an empty Caps list is left out.
  const Case cases[] = {
      {{.Type = "cursor"}, R"({"t":"cursor"})"},
      {{.Type = "setdisp"}, R"({"t":"setdisp"})"},
      {{.Type = "pong"}, R"({"t":"pong"})"},
      {{}, R"({"t":""})"},
      {{.Type = "ping", .Nonce = 1734270000123456789}, R"({"t":"ping","n":1734270000123456789})"},
      {{.Type = "perms", .Perms = Permissions{true, false, false, false}},
       R"({"t":"perms","perms":{"view":true,"control":false}})"},
      {{.Type = "quality", .Q = -1}, R"({"t":"quality","q":-1})"},
      {{.Type = "caps", .Caps = {"ack", "size"}}, R"({"t":"caps","cs":["ack","size"]})"},
      {{.Type = "caps"}, R"({"t":"caps"})"},
      {{.Type = "ack", .Frame = 4294967295}, R"({"t":"ack","f":4294967295})"},
      {full,
       R"({"t":"displays","w":1,"h":2,"x":3,"y":4,"perms":{"view":true,"control":false,"clipboard":true},"n":5,)"
       R"("ds":[{"i":0,"w":1920,"h":1080,"p":true},{"i":1,"w":1280,"h":1024}],"di":1,"q":-1,"sc":50})"},
  };
  // Each expected text is also fed to the reader, so every case checks the round trip too.
  for (const auto& c : cases) {
    EXPECT_EQ(marshal(c.m), c.want);
    auto back = unmarshalCtl(c.want);
    ASSERT_TRUE(back) << c.want;
    EXPECT_EQ(*back, c.m) << c.want;
  }
}

// Button is the one member written even at zero, so "b":0 appears in every message. Down appears
// only when true.
TEST(InputMsg, ButtonAlwaysWrittenOtherZerosLeftOut) {
  struct Case {
    InputMsg m;
    const char* want;
  };
  const Case cases[] = {
      {{.Type = "mb"}, R"({"t":"mb","b":0})"},
      {{.Type = "mb", .Down = true}, R"({"t":"mb","b":0,"d":true})"},
      {{.Type = "mm", .X = 10, .Y = 20}, R"({"t":"mm","x":10,"y":20,"b":0})"},
      {{.Type = "mw", .DX = -1, .DY = 2}, R"({"t":"mw","b":0,"dx":-1,"dy":2})"},
      {{.Type = "key", .Down = true, .Key = "Enter"}, R"({"t":"key","b":0,"d":true,"k":"Enter"})"},
      {{.Type = "text", .Text = "Привет"}, R"({"t":"text","b":0,"s":"Привет"})"},
      {{"mm", 1, 2, 1, true, 3, 4, "a", "b"}, R"({"t":"mm","x":1,"y":2,"b":1,"d":true,"dx":3,"dy":4,"k":"a","s":"b"})"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(marshal(c.m), c.want);
    auto back = unmarshalInput(c.want);
    ASSERT_TRUE(back) << c.want;
    EXPECT_EQ(*back, c.m) << c.want;
  }
}

// A null scalar reads as zero, and null perms leaves Perms empty. A missing t gives an empty Type,
// and a perms object holding only view fills the other three with false.
TEST(CtlMsg, ReaderFillsMissingOrNullMembersWithZeroAndIgnoresUnknownOnes) {
  auto m = unmarshalCtl(R"({"t":"setdisp","di":null,"zz":{"a":[1]},"perms":null})");
  ASSERT_TRUE(m);
  EXPECT_EQ(m->Type, "setdisp");
  EXPECT_EQ(m->Disp, 0);
  EXPECT_FALSE(m->Perms);

  auto noType = unmarshalCtl(R"({"n":7})");
  ASSERT_TRUE(noType);
  EXPECT_EQ(noType->Type, "");
  EXPECT_EQ(noType->Nonce, 7);

  auto perms = unmarshalCtl(R"({"t":"perms","perms":{"view":true}})");
  ASSERT_TRUE(perms && perms->Perms);
  EXPECT_EQ(*perms->Perms, (Permissions{true, false, false, false}));
}

// 9223372036854775808 is one past the largest signed 64-bit integer. The last case holds two valid
// objects on separate lines: a message must be exactly one JSON value.
TEST(CtlMsg, MalformedMessagesAreRejected) {
  const char* cases[] = {
      "",
      "not json",
      "[]",
      R"("ping")",
      R"({"t":"ping")",
      R"({"t":1})",
      R"({"t":"ping","n":"5"})",
      R"({"t":"ping","n":1.5})",
      R"({"t":"ping","n":true})",
      R"({"t":"ping","n":9223372036854775808})",
      R"({"t":"perms","perms":true})",
      R"({"t":"perms","perms":{"view":1}})",
      R"({"t":"displays","ds":{}})",
      R"({"t":"displays","ds":[1]})",
      R"({"t":"displays","ds":[{"i":0,"p":"yes"}]})",
      R"({"t":"caps","cs":"ack"})",
      R"({"t":"caps","cs":["ack",1]})",
      R"({"t":"ack","f":"7"})",
      "{\"t\":\"ping\"}\n{\"t\":\"pong\"}",
  };
  for (const char* text : cases) EXPECT_FALSE(unmarshalCtl(text)) << text;
}

// Input messages reject wrongly typed members and an x one below the signed 64-bit minimum. An
// unknown type is still parsed, so its fields reach the caller.
TEST(InputMsg, MalformedMessagesAreRejectedUnknownTypesAreNot) {
  const char* bad[] = {R"({"t":"mb","b":"0"})", R"({"t":"mb","d":1})", R"({"t":"key","k":5})", R"({"t":"text","s":[]})",
                       R"({"t":"mm","x":-9223372036854775809})"};
  for (const char* text : bad) EXPECT_FALSE(unmarshalInput(text)) << text;

  auto unknown = unmarshalInput(R"({"t":"teleport","x":-3})");
  ASSERT_TRUE(unknown);
  EXPECT_EQ(unknown->Type, "teleport");
  EXPECT_EQ(unknown->X, -3);
}

// The span overload must decode raw bytes exactly as the text form does.
TEST(ChannelMsg, ByteSpansDecodeLikeText) {
  std::string text = R"({"t":"mb","b":2,"d":true})";
  std::vector<std::uint8_t> bytes(text.begin(), text.end());
  auto m = unmarshalInput(std::span<const std::uint8_t>(bytes));
  ASSERT_TRUE(m);
  EXPECT_EQ(m->Button, 2);
  EXPECT_TRUE(m->Down);
}

}  // namespace
}  // namespace velmo::proto
