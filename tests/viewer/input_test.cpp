// Input from the interface to the host: the messages each operation sends, the pointer rate
// limit, and the control permission read at every message.

#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "proto/channel_msg.hpp"
#include "viewer/conn_probe.hpp"

namespace velmo {
namespace {

using namespace std::chrono_literals;
using viewer::ConnProbe;

class Input : public ::testing::Test {
 protected:
  // Both view and control are granted, so every test starts able to send; input is the fake
  // channel that receives the connection's input messages.
  void SetUp() override {
    conn = ConnProbe::make(pc, {}, {.View = true, .Control = true}, settings);
    ASSERT_TRUE(conn);
    input = pc->channel("input");
  }

  // drain returns what was sent since the last call and empties the channel, so each check sees
  // only the messages after the previous one.
  std::vector<std::string> sent() { return input->drain(); }

  std::shared_ptr<test::FakePeer> pc = std::make_shared<test::FakePeer>();
  viewer::Settings settings{.MoveSpacing = 200ms};
  std::shared_ptr<viewer::Conn> conn;
  std::shared_ptr<test::FakeChannel> input;
};

TEST_F(Input, EachOperationSendsItsMessages) {
  conn->MouseButton(0, true, 10, 20);
  conn->MouseButton(2, false, 0, 0);
  conn->Wheel(2, -1);
  conn->Key("KP_Enter", true);
  conn->Key("", false);
  conn->Text("");
  conn->Text("Привет 😀");
  // Seven calls give eight messages. Each MouseButton first sends a move to its own position, and
  // Text("") sends nothing. Zero coordinates, a false "d" and an empty key are left out of the
  // JSON, but "b" is always written.
  EXPECT_EQ(sent(), (std::vector<std::string>{
                        R"({"t":"mm","x":10,"y":20,"b":0})",
                        R"({"t":"mb","b":0,"d":true})",
                        R"({"t":"mm","b":0})",
                        R"({"t":"mb","b":2})",
                        R"({"t":"mw","b":0,"dx":2,"dy":-1})",
                        R"({"t":"key","b":0,"d":true,"k":"KP_Enter"})",
                        R"({"t":"key","b":0})",
                        R"({"t":"text","b":0,"s":"Привет 😀"})",
                    }));
}

TEST_F(Input, ComboPressesInOrderAndReleasesInReverse) {
  // Three keys give six key messages; they are decoded back so that only key name and direction
  // are compared.
  conn->SendCombo({"LeftControl", "LeftAlt", "Delete"});
  std::vector<std::pair<std::string, bool>> keys;
  for (const auto& m : sent()) {
    auto in = proto::unmarshalInput(m);
    ASSERT_TRUE(in && in->Type == "key") << m;
    keys.emplace_back(in->Key, in->Down);
  }
  EXPECT_EQ(keys, (std::vector<std::pair<std::string, bool>>{{"LeftControl", true},
                                                             {"LeftAlt", true},
                                                             {"Delete", true},
                                                             {"Delete", false},
                                                             {"LeftAlt", false},
                                                             {"LeftControl", false}}));
}

TEST_F(Input, MovesCloserThanTheSpacingAreDroppedButClicksKeepTheirMove) {
  conn->MouseMove(1, 1);
  conn->MouseMove(2, 2);  // well within the spacing
  conn->MouseButton(1, true, 3, 3);
  conn->MouseMove(4, 4);  // the click's move did not restart the spacing, the first move did
  EXPECT_EQ(sent(), (std::vector<std::string>{R"({"t":"mm","x":1,"y":1,"b":0})", R"({"t":"mm","x":3,"y":3,"b":0})",
                                              R"({"t":"mb","b":1,"d":true})"}));
  // Waiting MoveSpacing plus 20ms, so 220ms after the first move, lets the next move through
  // again.
  std::this_thread::sleep_for(settings.MoveSpacing + 20ms);
  conn->MouseMove(5, 5);
  EXPECT_EQ(sent(), std::vector<std::string>{R"({"t":"mm","x":5,"y":5,"b":0})"});
}

TEST_F(Input, NothingGoesOutWithoutControlAndItResumesWithIt) {
  // Feeds a "perms" control message to the connection as if it came from the host. Control is
  // checked at every send, so the change takes effect without reconnecting.
  auto perms = [&](bool control) {
    ConnProbe::ctl(*conn, proto::marshal(proto::CtlMsg{.Type = "perms", .Perms = proto::Permissions{
                                                                          .View = true, .Control = control}}));
  };
  auto everything = [&] {
    conn->MouseButton(0, true, 1, 1);
    conn->Wheel(0, 1);
    conn->Key("A", true);
    conn->Text("x");
    conn->SendCombo({"LeftAlt", "Tab"});
  };
  perms(false);
  everything();
  EXPECT_TRUE(sent().empty());
  // Ctrl+Alt+Del goes on "control" all the same: the host decides.
  conn->SendCAD();
  // Only the last control message is compared, so nothing else sent on "control" can affect the
  // result.
  auto ctl = pc->channel("control")->drain();
  EXPECT_EQ(ctl.back(), R"({"t":"sas"})");

  perms(true);
  everything();
  EXPECT_EQ(sent().size(), 9u) << "mm, mb, mw, key, text and four keys of the combo";
}

}  // namespace
}  // namespace velmo
