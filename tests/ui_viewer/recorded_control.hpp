/*
 * A fake connection for the viewer tests: every call the window or screen makes is turned into one
 * text line and appended to the public `calls` list, which tests clear and compare with expected
 * lines. `SendFile` reports success at once, so a transfer ends inside the call.
 */
#pragma once
// A connection that writes down what the window asks of it, one line per call.

#include <sstream>
#include <string>
#include <vector>

#include "ui/remote_control.hpp"

namespace velmo::test {

class RecordedControl final : public ui::RemoteControl {
  template <class... Parts>
  void record(const Parts&... parts) {
    std::ostringstream line;
    const char* gap = "";
    ((line << gap << parts, gap = " "), ...);
    calls.push_back(line.str());
  }

 public:
  void MouseMove(std::int64_t x, std::int64_t y) override { record("move", x, y); }
  void MouseButton(int button, bool down, std::int64_t x, std::int64_t y) override {
    record("button", button, down ? "down" : "up", x, y);
  }
  void Wheel(std::int64_t dx, std::int64_t dy) override { record("wheel", dx, dy); }
  void Key(std::string_view name, bool down) override {
    record("key", name, down ? "down" : "up");
  }
  void Text(std::string_view text) override { record("text", text); }
  // Builds the same space-joined form by hand because the keys come as a vector, e.g. {"LeftAlt",
  // "Tab"} gives "combo LeftAlt Tab".
  void SendCombo(const std::vector<std::string>& keys) override {
    std::string line = "combo";
    for (const auto& k : keys) line += " " + k;
    calls.push_back(line);
  }
  void SendCAD() override { calls.push_back("cad"); }
  void SetQuality(std::int64_t q, std::int64_t sc) override { record("quality", q, sc); }
  void SetDisplay(std::int64_t index) override { record("display", index); }
  void SendFile(std::filesystem::path path, filexfer::SendProgress, filexfer::SendDone done,
                std::stop_token) override {
    calls.push_back("file " + path.string());
    // Calls the done callback with a default Status before returning.
    done(util::Status{});
  }
  void Close() override { calls.push_back("close"); }

  std::vector<std::string> calls;
};

}  // namespace velmo::test
