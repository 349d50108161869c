// The system clipboard through the real Win32 calls, with the test playing the other program:
// it puts entries on the clipboard from a window of its own and reads back what we wrote.
#include <windows.h>
#include <wincodec.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "clip/clipboard.hpp"
#include "support/other_clipboard_windows.hpp"

namespace velmo::clip {
namespace {

using Bytes = std::vector<std::uint8_t>;
using test::OtherProgram;

// The terminator is included: (size + 1) wide characters, so five characters give 12 bytes with
// the 2-byte wchar_t of Windows.
Bytes wideBytes(const std::wstring& text) {
  auto* p = reinterpret_cast<const std::uint8_t*>(text.c_str());
  return Bytes(p, p + (text.size() + 1) * sizeof(wchar_t));
}

// Takes only whole wchar_t units and cuts at the first terminator, so anything after it in the
// clipboard block is dropped.
std::wstring wideText(const Bytes& bytes) {
  std::wstring text(reinterpret_cast<const wchar_t*>(bytes.data()), bytes.size() / sizeof(wchar_t));
  return text.substr(0, text.find(L'\0'));
}

// RegisterClipboardFormatW returns the same id for the same name on every call, so this is the id
// the PNG test reads back under.
UINT pngFormat() { return RegisterClipboardFormatW(L"PNG"); }

// A 3 × 2 bottom-up 24-bit CF_DIB (rows padded to 4 bytes) and the same pixels top-down as BGRA.
struct Picture {
  Bytes dib;
  Bytes bgra;
};

// Each DIB row is 3 pixels × 3 bytes = 9, padded to 12, bottom row first. That gives 40 header
// bytes + 24 = 64 bytes. bgra lists the top row first, with alpha 255, for 24 bytes.
Picture smallPicture() {
  const std::uint8_t top[3][3] = {{0, 0, 255}, {0, 255, 0}, {255, 0, 0}};          // red green blue (BGR)
  const std::uint8_t bottom[3][3] = {{255, 255, 255}, {0, 0, 0}, {10, 120, 230}};  // white black orange
  BITMAPINFOHEADER h{};
  h.biSize = sizeof h;
  h.biWidth = 3;
  h.biHeight = 2;
  h.biPlanes = 1;
  h.biBitCount = 24;
  h.biCompression = BI_RGB;
  Picture p;
  p.dib.resize(sizeof h);
  std::memcpy(p.dib.data(), &h, sizeof h);
  for (auto* row : {bottom, top}) {  // bottom-up
    for (int x = 0; x < 3; ++x) p.dib.insert(p.dib.end(), row[x], row[x] + 3);
    p.dib.insert(p.dib.end(), 3, 0);  // 9 bytes padded to 12
  }
  for (auto* row : {top, bottom})
    for (int x = 0; x < 3; ++x) p.bgra.insert(p.bgra.end(), {row[x][0], row[x][1], row[x][2], 255});
  return p;
}

// Decodes a PNG with the system's codecs into top-down BGRA; empty when it is no image.
Bytes decodePng(const Bytes& png, UINT& width, UINT& height) {
  Bytes out;
  IWICImagingFactory* factory = nullptr;
  IWICStream* stream = nullptr;
  IWICBitmapDecoder* decoder = nullptr;
  IWICBitmapFrameDecode* frame = nullptr;
  IWICFormatConverter* converter = nullptr;
  // The chain stops at the first failing step; every interface obtained before it is non-null and
  // is released below, whichever step failed.
  if (SUCCEEDED(CoCreateInstance(CLSID_WICImagingFactory, nullptr, CLSCTX_INPROC_SERVER, IID_IWICImagingFactory,
                                 reinterpret_cast<void**>(&factory))) &&
      SUCCEEDED(factory->CreateStream(&stream)) &&
      SUCCEEDED(stream->InitializeFromMemory(const_cast<BYTE*>(png.data()), static_cast<DWORD>(png.size()))) &&
      SUCCEEDED(factory->CreateDecoderFromStream(stream, nullptr, WICDecodeMetadataCacheOnDemand, &decoder)) &&
      SUCCEEDED(decoder->GetFrame(0, &frame)) && SUCCEEDED(factory->CreateFormatConverter(&converter)) &&
      SUCCEEDED(converter->Initialize(frame, GUID_WICPixelFormat32bppBGRA, WICBitmapDitherTypeNone, nullptr, 0,
                                      WICBitmapPaletteTypeCustom)) &&
      SUCCEEDED(converter->GetSize(&width, &height))) {
    // After conversion to 32bpp BGRA the stride is width × 4 and the buffer is width × height × 4.
    // A failed copy clears the buffer so it cannot match the expected pixels.
    out.resize(std::size_t(width) * height * 4);
    if (FAILED(converter->CopyPixels(nullptr, width * 4, static_cast<UINT>(out.size()), out.data()))) out.clear();
  }
  // Released in reverse order of creation; null entries were never obtained.
  for (IUnknown* p : std::initializer_list<IUnknown*>{converter, frame, decoder, stream, factory})
    if (p) p->Release();
  return out;
}

class RealClipboard : public ::testing::Test {
 protected:
  // COM is initialised once for the suite, as the CoCreateInstance in decodePng requires.
  static void SetUpTestSuite() { CoInitializeEx(nullptr, COINIT_MULTITHREADED); }
  // Every test starts from a clipboard the helper program has emptied, and the test stops at once
  // if that put fails.
  void SetUp() override { ASSERT_TRUE(other_.put({})); }  // empty

  OtherProgram other_;
};

TEST_F(RealClipboard, TextGoesOutAsUnicodeTextAndComesBack) {
  const std::string text = "Привет, clipboard 👋\r\nsecond line";
  // The UTF-8 text must leave as UTF-16 under CF_UNICODETEXT, with CRLF kept and the emoji as a
  // surrogate pair. Reading it back must give the same UTF-8 bytes.
  Real()->Write(text, {});
  EXPECT_EQ(wideText(other_.get(CF_UNICODETEXT)), L"Привет, clipboard 👋\r\nsecond line");
  Content read = Real()->Read();
  EXPECT_TRUE(read.ok);
  EXPECT_EQ(read.text, text);
  EXPECT_TRUE(read.image.empty());
}

TEST_F(RealClipboard, AnotherProgramsTextIsRead) {
  ASSERT_TRUE(other_.put({{CF_UNICODETEXT, wideBytes(L"из другой программы")}}));
  Content read = Real()->Read();
  EXPECT_TRUE(read.ok);
  EXPECT_EQ(read.text, "из другой программы");
}

TEST_F(RealClipboard, PngGoesOutUnderItsRegisteredFormatAndComesBack) {
  // Only the 8-byte signature is real and the rest is arbitrary, so the bytes must pass through
  // untouched rather than be converted.
  const Bytes png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n', 1, 2, 3, 4};
  Real()->Write("", png);
  Bytes stored = other_.get(pngFormat());
  // A clipboard block may be longer than the data put into it, so only the prefix is compared,
  // here and after Read.
  ASSERT_GE(stored.size(), png.size());
  EXPECT_TRUE(std::equal(png.begin(), png.end(), stored.begin()));
  Content read = Real()->Read();
  EXPECT_TRUE(read.ok);
  EXPECT_TRUE(read.text.empty());
  ASSERT_GE(read.image.size(), png.size());
  EXPECT_TRUE(std::equal(png.begin(), png.end(), read.image.begin()));
}

TEST_F(RealClipboard, DibIsReadAsPngWithTheSamePixels) {
  Picture picture = smallPicture();
  ASSERT_TRUE(other_.put({{CF_DIB, picture.dib}}));
  Content read = Real()->Read();
  ASSERT_TRUE(read.ok);
  EXPECT_TRUE(read.text.empty());
  // A DIB on the clipboard must come back as PNG bytes: first the signature is checked, then the
  // pixels are decoded.
  ASSERT_GE(read.image.size(), 8u);
  EXPECT_EQ(0, std::memcmp(read.image.data(), "\x89PNG\r\n\x1a\n", 8));
  UINT width = 0, height = 0;
  // Equality with bgra proves that the bottom-up rows were flipped and that the 3 padding bytes
  // per row were dropped.
  EXPECT_EQ(decodePng(read.image, width, height), picture.bgra);
  EXPECT_EQ(width, 3u);
  EXPECT_EQ(height, 2u);
}

TEST_F(RealClipboard, TextWinsOverAnImage) {
  // Both formats are offered at once; the text must be chosen, with no image beside it.
  ASSERT_TRUE(other_.put({{CF_DIB, smallPicture().dib}, {CF_UNICODETEXT, wideBytes(L"caption")}}));
  Content read = Real()->Read();
  EXPECT_TRUE(read.ok);
  EXPECT_EQ(read.text, "caption");
  EXPECT_TRUE(read.image.empty());
}

TEST_F(RealClipboard, NothingUsableAndNothingToWrite) {
  // SetUp emptied the clipboard, so there is nothing usable to read.
  EXPECT_FALSE(Real()->Read().ok);
  ASSERT_TRUE(other_.put({{CF_UNICODETEXT, wideBytes(L"kept")}}));
  Real()->Write("", {});  // both empty: the clipboard is left alone
  EXPECT_EQ(Real()->Read().text, "kept");
  // Three bytes cannot hold a 40-byte BITMAPINFOHEADER, so Read must report failure rather than
  // build an image.
  ASSERT_TRUE(other_.put({{CF_DIB, Bytes{1, 2, 3}}}));  // a DIB too short to be one
  EXPECT_FALSE(Real()->Read().ok);
}

}  // namespace
}  // namespace velmo::clip
