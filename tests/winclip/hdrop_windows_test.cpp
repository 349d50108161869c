// File lists on the real clipboard: what we write is a CF_HDROP the system's own DragQueryFile
// reads, and what other programs write (wide or ANSI names) is read back.
#include <windows.h>
#include <shlobj.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/other_clipboard_windows.hpp"
#include "winclip/files.hpp"

namespace velmo::winclip {
namespace {

using Bytes = std::vector<std::uint8_t>;
using Paths = std::vector<std::string>;
using test::OtherProgram;

// The names as the system's drop API sees them in a CF_HDROP block.
std::vector<std::wstring> dragQuery(const Bytes& block) {
  // Copies the block into movable global memory, because DragQueryFileW takes an HDROP handle, not
  // a pointer.
  std::vector<std::wstring> names;
  HGLOBAL memory = GlobalAlloc(GMEM_MOVEABLE, block.size());
  std::memcpy(GlobalLock(memory), block.data(), block.size());
  GlobalUnlock(memory);
  auto drop = static_cast<HDROP>(memory);
  // The index 0xFFFFFFFF asks DragQueryFileW for the number of names instead of a name.
  UINT count = DragQueryFileW(drop, 0xFFFFFFFF, nullptr, 0);
  for (UINT i = 0; i < count; ++i) {
    // With a null buffer the call returns the name's length without its terminator, so one unit is
    // added for the terminator the copying call writes.
    std::wstring name(DragQueryFileW(drop, i, nullptr, 0) + 1, L'\0');
    // The second call returns the number of units it copied, and the string is cut to that so no
    // trailing zero is kept.
    name.resize(DragQueryFileW(drop, i, name.data(), static_cast<UINT>(name.size())));
    names.push_back(name);
  }
  GlobalFree(memory);
  return names;
}

// A DROPFILES block as another program builds it: the header, then the names with their
// terminators and one more.
template <class Char>
Bytes dropFiles(const std::vector<std::basic_string<Char>>& names) {
  DROPFILES header{};
  header.pFiles = sizeof header;
  // pt is set to a nonzero point so that the reader is shown to ignore it.
  header.pt = {12, 34};
  // fWide follows the character type: wchar_t names make a wide list, char names an ANSI one.
  header.fWide = sizeof(Char) == sizeof(wchar_t);
  Bytes block(sizeof header);
  std::memcpy(block.data(), &header, sizeof header);
  auto add = [&](const Char* p, std::size_t n) {
    auto* bytes = reinterpret_cast<const std::uint8_t*>(p);
    block.insert(block.end(), bytes, bytes + n * sizeof(Char));
  };
  // Each name goes in with its terminator (size + 1), and the lone zero added after the loop
  // closes the list.
  for (const auto& name : names) add(name.c_str(), name.size() + 1);
  const Char end = 0;
  add(&end, 1);
  return block;
}

class ClipboardFiles : public ::testing::Test {
 protected:
  // Each test starts with the other program offering no formats, so a file list left by an earlier
  // test cannot be read.
  void SetUp() override { ASSERT_TRUE(other_.put({})); }
  OtherProgram other_;
};

TEST_F(ClipboardFiles, WrittenListIsADropFilesBlockThatTheSystemReads) {
  const Paths paths = {"C:\\Users\\ана\\Документы\\отчёт 2024.pdf", "D:\\a b\\c.txt", "\\\\server\\share\\x"};
  // WriteFiles returns an error value that is empty on success, hence ASSERT_FALSE.
  ASSERT_FALSE(WriteFiles(paths));

  Bytes block = other_.get(CF_HDROP);
  ASSERT_GE(block.size(), sizeof(DROPFILES));
  DROPFILES header;
  std::memcpy(&header, block.data(), sizeof header);
  // The names must start right after the header, and they must be wide, so that non-ASCII names
  // survive.
  EXPECT_EQ(header.pFiles, sizeof(DROPFILES));
  EXPECT_TRUE(header.fWide);
  EXPECT_EQ(dragQuery(block), (std::vector<std::wstring>{L"C:\\Users\\ана\\Документы\\отчёт 2024.pdf",
                                                          L"D:\\a b\\c.txt", L"\\\\server\\share\\x"}));
  EXPECT_EQ(ReadFiles(), paths);
}

TEST_F(ClipboardFiles, ListsOfOtherProgramsAreRead) {
  ASSERT_TRUE(other_.put({{CF_HDROP, dropFiles<wchar_t>({L"C:\\Temp\\ünï.txt", L"C:\\Temp\\dir"})}}));
  EXPECT_EQ(ReadFiles(), (Paths{"C:\\Temp\\ünï.txt", "C:\\Temp\\dir"}));
  ASSERT_TRUE(other_.put({{CF_HDROP, dropFiles<char>({"C:\\old\\ansi.txt"})}}));
  EXPECT_EQ(ReadFiles(), (Paths{"C:\\old\\ansi.txt"}));
}

TEST_F(ClipboardFiles, NoListIsAnEmptyList) {
  EXPECT_TRUE(ReadFiles().empty());
  const std::wstring text = L"C:\\looks\\like\\a\\path.txt";
  auto* p = reinterpret_cast<const std::uint8_t*>(text.c_str());
  // Text that looks like a path is still text: with only CF_UNICODETEXT on the clipboard,
  // ReadFiles finds no list.
  ASSERT_TRUE(other_.put({{CF_UNICODETEXT, Bytes(p, p + (text.size() + 1) * sizeof(wchar_t))}}));
  EXPECT_TRUE(ReadFiles().empty());
}

TEST_F(ClipboardFiles, WritingReplacesWhatWasThere) {
  ASSERT_FALSE(WriteFiles({"C:\\first.txt"}));
  ASSERT_FALSE(WriteFiles({"C:\\second.txt"}));
  EXPECT_EQ(ReadFiles(), (Paths{"C:\\second.txt"}));
  // The second write replaces the whole clipboard, leaving only the second list and no text.
  EXPECT_TRUE(other_.get(CF_UNICODETEXT).empty());
}

}  // namespace
}  // namespace velmo::winclip
