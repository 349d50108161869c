/*
 * Loads and saves the configuration file in the per-user folder, and manages the unattended
 * settings of a Config. Load reads the file when it can and decodes it leniently, then puts in the
 * built-in signal URL and fills in a missing name. Save creates the folder owner-only and replaces
 * the file in one step.
 */
#include "config/config.hpp"

#include <fmt/format.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "config/codec.hpp"
#include "config/dir.hpp"
#include "config/files.hpp"
#include "config/hostname.hpp"

namespace velmo::config {
namespace {

namespace fs = std::filesystem;

constexpr const char* kFileName = "config.json";

std::optional<std::string> readFile(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return std::nullopt;
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // An open or read error gives nullopt, which Load treats as no file; an empty file gives empty
  // text, which decode turns into defaults.
  if (in.bad()) return std::nullopt;
  return text;
}

}  // namespace

std::string_view BuiltinSignalURL() { return VELMO_SIGNAL_URL; }

util::Status Config::SetUnattended(std::string_view password, bool control, bool clipboard) {
  auto policy = access::NewPolicy(password, control, clipboard);
  if (!policy) return util::fail(util::wrap("config", policy.error()));
  // Enabled is set only here. A failed NewPolicy returns before this line, so the previous
  // settings stay.
  Unattended = config::Unattended{.Enabled = true, .Policy = std::move(*policy)};
  return {};
}

void Config::DisableUnattended() { Unattended.reset(); }

std::optional<access::Policy> Config::ActiveUnattended() const {
  // Settings that are present but disabled also give nullopt.
  if (!Unattended || !Unattended->Enabled) return std::nullopt;
  return Unattended->Policy;
}

Config Load() {
  Config c;
  if (auto dir = Dir()) {
    if (auto text = readFile(*dir / kFileName)) c = decode(*text);
  }
  // Set after decoding, so a URL in the file never takes effect.
  c.SignalURL = std::string(BuiltinSignalURL());
  if (c.Name.empty()) c.Name = hostName();
  // The last resort, for when the host name is empty too.
  if (c.Name.empty()) c.Name = "velmo-host";
  return c;
}

util::Status Save(const Config& c) {
  auto dir = Dir();
  if (!dir) return util::fail(util::wrap("config", dir.error()));
  // Owner-only: another user who could write here could replace config.json.
  if (auto ec = makeDirs(*dir, Privacy::ownerOnly))
    return util::fail(fmt::format("config: create {}: {}", dir->string(), ec.message()));
  fs::path file = *dir / kFileName;
  // The file holds the unattended verifier, which answers challenges as well as the
  // password does: only the owner may read it.
  if (auto ec = replaceFile(file, encode(c), Privacy::ownerOnly))
    return util::fail(fmt::format("config: write {}: {}", file.string(), ec.message()));
  return {};
}

}  // namespace velmo::config
