// File-channel messages from the peer. The input is cut into messages (a 2-byte length
// before each) and fed to a receiver writing into a scratch directory. Whatever the
// names, every file it reports must be a direct child of that directory, and nothing may
// appear beside the directory.

#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "filexfer/messages.hpp"
#include "filexfer/naming.hpp"
#include "filexfer/receiver.hpp"

namespace fs = std::filesystem;

namespace {

// Made afresh for every input and removed after it.
fs::path root() { return fs::temp_directory_path() / ("velmo-fuzz-file-" + std::to_string(::getpid())); }

void checkName(const std::string& raw) {
  std::string safe = velmo::filexfer::safeName(raw);
  if (safe.empty() || safe == "." || safe == ".." || safe.find_first_of("/\\:") != std::string::npos) std::abort();
  for (unsigned char c : safe)
    if (c < 32) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const fs::path dir = root() / "downloads";
  fs::create_directories(dir);
  {
    velmo::filexfer::Receiver rx(dir, [&](const std::string& name, const std::string& path, auto) {
      checkName(name);
      if (!path.empty() && fs::path(path).parent_path() != dir) std::abort();
    });
    while (size >= 2) {
      std::size_t len = std::min<std::size_t>((std::size_t(data[0]) << 8 | data[1]), size - 2);
      std::span<const std::uint8_t> message(data + 2, len);
      if (auto h = velmo::filexfer::parseHeader(message)) checkName(h->name);
      rx.Handle(message);
      data += 2 + len;
      size -= 2 + len;
    }
  }
  for (const auto& e : fs::directory_iterator(root()))
    if (e.path().filename() != "downloads") std::abort();
  fs::remove_all(root());
  return 0;
}
