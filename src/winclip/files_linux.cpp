/*
 * Reads file lists by asking the shared X11 selection for either file-list target and parsing
 * whichever came back. Writes them by making every path absolute and taking ownership of the
 * selection with both encodings. Without a shared selection, reading gives nothing and writing
 * fails.
 */
#include <filesystem>
#include <memory>

#include "winclip/files.hpp"
#include "winclip/uri_list.hpp"
#include "winclip/x11_files.hpp"

namespace velmo::winclip {

namespace {

constexpr const char* kGnome = "x-special/gnome-copied-files";
constexpr const char* kUriList = "text/uri-list";

std::shared_ptr<const clip::x11::Bytes> bytesOf(const std::string& s) {
  // Copies the encoded text into immutable shared bytes that the selection holds.
  return std::make_shared<const clip::x11::Bytes>(s.begin(), s.end());
}

}  // namespace

std::vector<std::string> readFiles(clip::x11::Selection& selection) {
  auto got = selection.read({kGnome, kUriList});
  if (!got) return {};
  std::string_view text(reinterpret_cast<const char*>(got->data.data()), got->data.size());
  // Any target other than the GNOME one is parsed as a URI list.
  return got->target == kGnome ? parseGnomeCopiedFiles(text) : parseUriList(text);
}

std::error_code writeFiles(clip::x11::Selection& selection, const std::vector<std::string>& paths) {
  std::vector<std::string> absolute;
  for (const std::string& p : paths) {
    std::error_code ec;
    auto abs = std::filesystem::absolute(std::filesystem::path(p), ec);
    // A single path that cannot be made absolute fails the whole write before the clipboard is
    // touched.
    if (ec) return std::make_error_code(std::errc::invalid_argument);
    absolute.push_back(abs.string());
  }
  // Only file-list targets: plain text would reach the peer through clipboard sync.
  bool owned = selection.own({{kGnome, bytesOf(encodeGnomeCopiedFiles(absolute))},
                              {kUriList, bytesOf(encodeUriList(absolute))}});
  return owned ? std::error_code() : std::make_error_code(std::errc::invalid_argument);
}

std::vector<std::string> ReadFiles() {
  auto* selection = clip::x11::shared();
  return selection ? readFiles(*selection) : std::vector<std::string>();
}

std::error_code WriteFiles(const std::vector<std::string>& paths) {
  auto* selection = clip::x11::shared();
  return selection ? writeFiles(*selection, paths) : std::make_error_code(std::errc::invalid_argument);
}

}  // namespace velmo::winclip
