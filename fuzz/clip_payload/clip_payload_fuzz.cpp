// Clipboard payloads from the peer: whatever arrives, Apply must write at most one
// content, of the kind the first byte names, with exactly the bytes that follow it.

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "clip/payload.hpp"
#include "clip/syncer.hpp"

namespace {

class RecordingClipboard : public velmo::clip::Clipboard {
 public:
  velmo::clip::Content Read() override { return last; }
  void Write(std::string_view text, std::span<const std::uint8_t> image) override {
    ++writes;
    last = {true, std::string(text), std::vector<std::uint8_t>(image.begin(), image.end())};
  }
  velmo::clip::Content last;
  int writes = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto cb = std::make_shared<RecordingClipboard>();
  int sent = 0;
  velmo::clip::Syncer syncer(cb, [&](std::span<const std::uint8_t>) { return ++sent, true; });
  std::span<const std::uint8_t> message(data, size);
  syncer.Apply(message);

  auto decoded = velmo::clip::decodePayload(message);
  bool expectWrite = decoded && !decoded->body.empty();
  if (cb->writes != (expectWrite ? 1 : 0)) std::abort();
  if (expectWrite) {
    const auto& got = decoded->kind == velmo::clip::Kind::text
                          ? std::vector<std::uint8_t>(cb->last.text.begin(), cb->last.text.end())
                          : cb->last.image;
    if (got.size() != size - 1 || std::memcmp(got.data(), data + 1, got.size()) != 0) std::abort();
    syncer.pollOnce();  // what was just applied must not echo back
    if (sent != 0) std::abort();
  }
  return 0;
}
