#pragma once
// The session's data channels and the JSON messages on "control" and "input".
//
// Each message is one JSON object sent as one binary data-channel message. Members are
// written in a fixed order and left out when they hold their zero value (except "t", and
// "b" of an input message); a reader takes a missing or null member as zero, ignores
// unknown members and rejects a message whose members have the wrong JSON type.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "proto/signal_msg.hpp"

namespace velmo::proto {

// Channel labels, in the order the viewer creates the channels. Every channel is ordered
// and fully reliable, negotiated in band, without a sub-protocol.
namespace label {
inline constexpr std::string_view Video = "video";
inline constexpr std::string_view Input = "input";
inline constexpr std::string_view Control = "control";
inline constexpr std::string_view Clip = "clip";
inline constexpr std::string_view File = "file";
}  // namespace label
inline constexpr std::array<std::string_view, 5> ChannelLabels = {label::Video, label::Input, label::Control,
                                                                  label::Clip, label::File};

struct DisplayInfo {
  std::int64_t Index = 0;
  std::int64_t W = 0;
  std::int64_t H = 0;
  bool Primary = false;

  bool operator==(const DisplayInfo&) const = default;
};

struct CtlMsg {
  std::string Type;
  std::int64_t W = 0;
  std::int64_t H = 0;
  std::int64_t X = 0;
  std::int64_t Y = 0;
  std::optional<Permissions> Perms;
  std::int64_t Nonce = 0;  // the sender's clock in Unix nanoseconds ("ping", echoed in "pong")
  std::vector<DisplayInfo> Displays;
  std::int64_t Disp = 0;
  std::int64_t Q = 0;   // JPEG quality: -1 automatic, 1 to 100 fixed
  std::int64_t Sc = 0;  // scale in percent of the captured size
  // What a viewer handles beyond the base protocol ("caps"); see namespace cap.
  std::vector<std::string> Caps;
  std::int64_t Frame = 0;  // the number of a frame end the viewer has drawn ("ack")

  bool operator==(const CtlMsg&) const = default;
};

// Control message types.
namespace ctl {
inline constexpr std::string_view Ping = "ping";
inline constexpr std::string_view Pong = "pong";
inline constexpr std::string_view Quality = "quality";
inline constexpr std::string_view Refresh = "refresh";
inline constexpr std::string_view SetDisp = "setdisp";
inline constexpr std::string_view SAS = "sas";
inline constexpr std::string_view Bye = "bye";
inline constexpr std::string_view Perms = "perms";
inline constexpr std::string_view Screen = "screen";
inline constexpr std::string_view Cursor = "cursor";
inline constexpr std::string_view Displays = "displays";
// Sent by a viewer once its control channel is open: what it handles beyond the base protocol.
// A host that does not know the message ignores it, and a viewer that never sends it gets the
// base protocol.
inline constexpr std::string_view Caps = "caps";
// Sent by a viewer that announced cap::Ack for every frame end it has drawn.
inline constexpr std::string_view Ack = "ack";
}  // namespace ctl

// What a viewer may announce in "caps".
namespace cap {
// It answers every frame end with "ack", so the host can keep the picture in flight small.
inline constexpr std::string_view Ack = "ack";
// It takes the frame size from the video channel's size messages, which travel in order with
// the frames they describe, rather than from "screen" on "control".
inline constexpr std::string_view Size = "size";
}  // namespace cap

struct InputMsg {
  std::string Type;
  std::int64_t X = 0;
  std::int64_t Y = 0;
  std::int64_t Button = 0;  // 0 left, 1 right, 2 middle; always written
  bool Down = false;
  std::int64_t DX = 0;
  std::int64_t DY = 0;
  std::string Key;
  std::string Text;

  bool operator==(const InputMsg&) const = default;
};

// Input message types.
namespace input {
inline constexpr std::string_view MouseMove = "mm";
inline constexpr std::string_view MouseButton = "mb";
inline constexpr std::string_view Wheel = "mw";
inline constexpr std::string_view Key = "key";
inline constexpr std::string_view Text = "text";
}  // namespace input

std::string marshal(const CtlMsg& m);
std::string marshal(const InputMsg& m);

// nullopt when the message is not a JSON object or a known member has the wrong type.
std::optional<CtlMsg> unmarshalCtl(std::string_view message);
std::optional<CtlMsg> unmarshalCtl(std::span<const std::uint8_t> message);
std::optional<InputMsg> unmarshalInput(std::string_view message);
std::optional<InputMsg> unmarshalInput(std::span<const std::uint8_t> message);

}  // namespace velmo::proto
