#include <windows.h>
#include <objidl.h>
#include <wincodec.h>

#include <cstring>
#include <mutex>

#include "clip/clipboard.hpp"
#include "clip/opened_clipboard_windows.hpp"

namespace velmo::clip {

namespace {

using Bytes = std::vector<std::uint8_t>;

// The registered "PNG" format, or 0 when the clipboard is unavailable to this process.
UINT pngFormat() {
  static UINT format = 0;
  static std::once_flag once;
  std::call_once(once, [] { format = RegisterClipboardFormatW(L"PNG"); });
  return format;
}

// The bytes of a clipboard entry; GlobalSize may round up, so formats with their own
// length (text, DIB) trim what they read.
Bytes globalBytes(HANDLE h) {
  if (!h) return {};
  const void* p = GlobalLock(h);
  if (!p) return {};
  Bytes out(static_cast<const std::uint8_t*>(p), static_cast<const std::uint8_t*>(p) + GlobalSize(h));
  GlobalUnlock(h);
  return out;
}

std::string readUnicodeText() {
  HANDLE h = GetClipboardData(CF_UNICODETEXT);
  if (!h) return {};
  const auto* w = static_cast<const wchar_t*>(GlobalLock(h));
  if (!w) return {};
  int len = static_cast<int>(wcsnlen(w, GlobalSize(h) / sizeof(wchar_t)));
  std::string out;
  if (len > 0) {
    int n = WideCharToMultiByte(CP_UTF8, 0, w, len, nullptr, 0, nullptr, nullptr);
    out.resize(static_cast<std::size_t>(n));
    WideCharToMultiByte(CP_UTF8, 0, w, len, out.data(), n, nullptr, nullptr);
  }
  GlobalUnlock(h);
  return out;
}

// Owns one COM reference.
template <class T>
class Com {
 public:
  Com() = default;
  ~Com() {
    if (p_) p_->Release();
  }
  Com(const Com&) = delete;
  Com& operator=(const Com&) = delete;
  T** put() { return &p_; }
  T* get() const { return p_; }
  T* operator->() const { return p_; }
  explicit operator bool() const { return p_ != nullptr; }

 private:
  T* p_ = nullptr;
};

// COM for the calling thread, for as long as the conversion runs.
class ComScope {
 public:
  ComScope() : hr_(CoInitializeEx(nullptr, COINIT_MULTITHREADED)) {}
  ~ComScope() {
    if (SUCCEEDED(hr_)) CoUninitialize();
  }
  // A thread already in another apartment can still use the in-process codec objects.
  bool usable() const { return SUCCEEDED(hr_) || hr_ == RPC_E_CHANGED_MODE; }

 private:
  HRESULT hr_;
};

// Where the pixels start in a packed DIB: after the header, the colour masks of a
// BI_BITFIELDS BITMAPINFOHEADER, and the colour table.
std::size_t dibPixelOffset(const BITMAPINFOHEADER& h) {
  std::size_t offset = h.biSize;
  if (h.biSize == sizeof(BITMAPINFOHEADER) && (h.biCompression == BI_BITFIELDS || h.biCompression == 6 /*BI_ALPHABITFIELDS*/))
    offset += (h.biCompression == BI_BITFIELDS ? 3 : 4) * sizeof(DWORD);
  std::size_t colors = h.biClrUsed;
  if (colors == 0 && h.biBitCount <= 8) colors = std::size_t(1) << h.biBitCount;
  return offset + colors * sizeof(RGBQUAD);
}

// A CF_DIB entry as a PNG file: the DIB with a BMP file header in front is decoded and
// re-encoded by the system's imaging codecs.
Bytes dibToPng(const Bytes& dib) {
  if (dib.size() < sizeof(BITMAPINFOHEADER)) return {};
  BITMAPINFOHEADER info;
  std::memcpy(&info, dib.data(), sizeof info);
  if (info.biSize < sizeof(BITMAPINFOHEADER) || info.biSize > dib.size()) return {};
  std::size_t pixels = dibPixelOffset(info);
  if (pixels >= dib.size()) return {};

  BITMAPFILEHEADER file{};
  file.bfType = 0x4D42;  // "BM"
  file.bfSize = static_cast<DWORD>(sizeof file + dib.size());
  file.bfOffBits = static_cast<DWORD>(sizeof file + pixels);
  Bytes bmp(sizeof file + dib.size());
  std::memcpy(bmp.data(), &file, sizeof file);
  std::memcpy(bmp.data() + sizeof file, dib.data(), dib.size());

  ComScope com;
  if (!com.usable()) return {};
  Com<IWICImagingFactory> factory;
  if (FAILED(CoCreateInstance(CLSID_WICImagingFactory, nullptr, CLSCTX_INPROC_SERVER, IID_IWICImagingFactory,
                              reinterpret_cast<void**>(factory.put()))))
    return {};
  Com<IWICStream> in;
  if (FAILED(factory->CreateStream(in.put())) ||
      FAILED(in->InitializeFromMemory(bmp.data(), static_cast<DWORD>(bmp.size()))))
    return {};
  Com<IWICBitmapDecoder> decoder;
  Com<IWICBitmapFrameDecode> frame;
  if (FAILED(factory->CreateDecoderFromStream(in.get(), nullptr, WICDecodeMetadataCacheOnDemand, decoder.put())) ||
      FAILED(decoder->GetFrame(0, frame.put())))
    return {};

  Com<IStream> out;
  if (FAILED(CreateStreamOnHGlobal(nullptr, TRUE, out.put()))) return {};
  Com<IWICBitmapEncoder> encoder;
  Com<IWICBitmapFrameEncode> target;
  Com<IPropertyBag2> options;
  if (FAILED(factory->CreateEncoder(GUID_ContainerFormatPng, nullptr, encoder.put())) ||
      FAILED(encoder->Initialize(out.get(), WICBitmapEncoderNoCache)) ||
      FAILED(encoder->CreateNewFrame(target.put(), options.put())) || FAILED(target->Initialize(options.get())) ||
      FAILED(target->WriteSource(frame.get(), nullptr)) || FAILED(target->Commit()) || FAILED(encoder->Commit()))
    return {};

  STATSTG stat{};
  HGLOBAL memory = nullptr;
  if (FAILED(out->Stat(&stat, STATFLAG_NONAME)) || FAILED(GetHGlobalFromStream(out.get(), &memory))) return {};
  const void* p = GlobalLock(memory);
  if (!p) return {};
  Bytes png(static_cast<const std::uint8_t*>(p), static_cast<const std::uint8_t*>(p) + stat.cbSize.QuadPart);
  GlobalUnlock(memory);
  return png;
}

// Hands a copy of the bytes to the clipboard under `format`, replacing its content.
void putOnClipboard(UINT format, const void* data, std::size_t size) {
  HGLOBAL memory = GlobalAlloc(GMEM_MOVEABLE, size);
  if (!memory) return;
  void* p = GlobalLock(memory);
  if (!p) {
    GlobalFree(memory);
    return;
  }
  std::memcpy(p, data, size);
  GlobalUnlock(memory);
  OpenedClipboard clipboard;
  if (!clipboard || !EmptyClipboard() || !SetClipboardData(format, memory)) GlobalFree(memory);
}

class WindowsClipboard final : public Clipboard {
 public:
  Content Read() override {
    UINT png = pngFormat();
    if (!png) return {};
    Bytes dib;
    {
      OpenedClipboard clipboard;
      if (!clipboard) return {};
      if (IsClipboardFormatAvailable(CF_UNICODETEXT)) {
        std::string text = readUnicodeText();
        if (!text.empty()) return {true, std::move(text), {}};
      }
      if (IsClipboardFormatAvailable(png)) {
        Bytes image = globalBytes(GetClipboardData(png));
        if (!image.empty()) return {true, {}, std::move(image)};
      }
      if (!IsClipboardFormatAvailable(CF_DIB)) return {};
      dib = globalBytes(GetClipboardData(CF_DIB));
    }
    // Converted after closing the clipboard, so other programs are not kept waiting.
    Bytes image = dibToPng(dib);
    if (image.empty()) return {};
    return {true, {}, std::move(image)};
  }

  void Write(std::string_view text, std::span<const std::uint8_t> image) override {
    UINT png = pngFormat();
    if (!png) return;
    if (!text.empty()) {
      int n = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
      std::wstring wide(static_cast<std::size_t>(n) + 1, L'\0');  // with its terminator
      MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), wide.data(), n);
      putOnClipboard(CF_UNICODETEXT, wide.data(), wide.size() * sizeof(wchar_t));
    } else if (!image.empty()) {
      putOnClipboard(png, image.data(), image.size());
    }
  }
};

}  // namespace

std::shared_ptr<Clipboard> Real() {
  static const auto real = std::make_shared<WindowsClipboard>();
  return real;
}

}  // namespace velmo::clip
