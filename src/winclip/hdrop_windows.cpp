/*
 * Reads and writes the clipboard's CF_HDROP file list as UTF-8 paths. ReadFiles opens the
 * clipboard, asks the drop handle for the file count and then each name's length, and fills a wide
 * buffer per name before converting it. WriteFiles builds the block with encodeDropFiles, copies
 * it into movable global memory, then empties the clipboard and hands the memory over. Every
 * failure in WriteFiles comes back as invalid_argument.
 */
#include <windows.h>
#include <shellapi.h>

#include <cstring>

#include "clip/opened_clipboard_windows.hpp"
#include "winclip/drop_files.hpp"
#include "winclip/files.hpp"

namespace velmo::winclip {

namespace {

// Two passes: the first call only measures the UTF-8 size, and the second fills a string of
// exactly that size. A length of zero or less gives an empty string.
std::string utf16ToUtf8(const wchar_t* s, int len) {
  if (len <= 0) return {};
  int n = WideCharToMultiByte(CP_UTF8, 0, s, len, nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<std::size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, s, len, out.data(), n, nullptr, nullptr);
  return out;
}

std::error_code invalidArgument() { return std::make_error_code(std::errc::invalid_argument); }

}  // namespace

std::vector<std::string> ReadFiles() {
  std::vector<std::string> paths;
  clip::OpenedClipboard clipboard;
  if (!clipboard) return paths;
  auto drop = static_cast<HDROP>(GetClipboardData(CF_HDROP));
  if (!drop) return paths;
  UINT count = DragQueryFileW(drop, 0xFFFFFFFF, nullptr, 0);
  for (UINT i = 0; i < count; ++i) {
    UINT len = DragQueryFileW(drop, i, nullptr, 0);
    if (len == 0) continue;
    // The length excludes the terminator, so one more slot is given for the NUL the call writes;
    // wcsnlen then takes the name up to that NUL.
    std::wstring name(len + 1, L'\0');
    DragQueryFileW(drop, i, name.data(), len + 1);
    paths.push_back(utf16ToUtf8(name.c_str(), static_cast<int>(wcsnlen(name.c_str(), name.size()))));
  }
  return paths;
}

std::error_code WriteFiles(const std::vector<std::string>& paths) {
  std::vector<std::uint8_t> block = encodeDropFiles(paths);
  HGLOBAL memory = GlobalAlloc(GMEM_MOVEABLE, block.size());
  if (!memory) return invalidArgument();
  void* p = GlobalLock(memory);
  if (!p) {
    GlobalFree(memory);
    return invalidArgument();
  }
  if (!block.empty()) std::memcpy(p, block.data(), block.size());
  GlobalUnlock(memory);

  clip::OpenedClipboard clipboard;
  if (!clipboard) {
    GlobalFree(memory);
    return invalidArgument();
  }
  // Drops every format already on the clipboard, so the file list is its only content.
  EmptyClipboard();
  if (!SetClipboardData(CF_HDROP, memory)) {
    GlobalFree(memory);  // still ours: the clipboard takes the block only on success
    return invalidArgument();
  }
  return {};
}

}  // namespace velmo::winclip
