#include "capture/jpeg.hpp"

// jpeglib.h needs FILE and size_t declared before it.
#include <cstddef>
#include <cstdio>
#include <jerror.h>
#include <jpeglib.h>

#include <algorithm>
#include <csetjmp>
#include <cstring>
#include <new>
#include <string>
#include <vector>

namespace velmo::capture {
namespace {

// The byte order of an image's pixels, as the library names it. The grey check below reads
// the three colour bytes, which come first in either order.
J_COLOR_SPACE layoutOf(PixelOrder order) { return order == PixelOrder::BGRX ? JCS_EXT_BGRX : JCS_EXT_RGBA; }
static_assert(Image::kBytesPerPixel == 4);

// Pictures of at most this many pixels (96 blocks of 8 x 8) get Huffman tables made for them.
// Measured at quality 70 on text: a 16 x 16 picture loses a third to half of its bytes, a
// 300 x 16 line a fifth to a quarter and a 64 x 64 square 10 to 20 %, for a second pass over the
// coefficients and 10 to 25 us of making the tables. Larger pictures gain less for up to twice
// the time; among them are the tiles and strips of full motion, including the 128 x 56 bottom
// tiles of a 1080-line screen.
constexpr long kTailoredTablesUpTo = 96 * 64;

constexpr std::size_t kFirstBufferBytes = 64 * 1024;

// True when every pixel of `tile` has R = G = B. Checked a row at a time with no branch inside
// the row, which an optimised build turns into vector code: a third of the time of stopping at the
// very first coloured pixel on a grey picture, and a colour picture still costs one row.
bool isGrey(const Image& frame, const Rect& tile) {
  for (auto y = tile.minY; y < tile.maxY; ++y) {
    const std::uint8_t* row = frame.pixel(static_cast<int>(tile.minX), static_cast<int>(y));
    std::uint32_t colour = 0;
    for (std::int64_t x = 0; x < tile.width(); ++x) {
      std::uint32_t pixel;
      std::memcpy(&pixel, row + x * Image::kBytesPerPixel, sizeof pixel);
      colour |= (pixel ^ (pixel >> 8)) & 0xFFFFu;  // bytes 0 xor 1 and 1 xor 2 (little-endian)
    }
    if (colour != 0) return false;
  }
  return true;
}

}  // namespace

// libjpeg compressors kept from tile to tile, writing into one growing buffer. Their errors
// jump back to compress(), which reports them; the library's warnings are dropped.
//
// Tailored tables get a compressor of their own: coding with them leaves the picture's tables
// in the compressor, and jpeg_set_defaults does not put the standard ones back, so the next
// picture coded with "standard" tables would use codes that lack its symbols.
struct TileEncoder::Compressor {
  jpeg_compress_struct standard{}, tailored{};
  jpeg_error_mgr errors{};
  jpeg_destination_mgr destination{};
  std::jmp_buf failed{};
  char message[JMSG_LENGTH_MAX] = {};
  std::vector<std::uint8_t> out;
  std::vector<JSAMPROW> rows;

  Compressor() {
    jpeg_std_error(&errors);
    errors.error_exit = &onError;
    errors.output_message = [](j_common_ptr) {};
    destination.init_destination = &startOutput;
    destination.empty_output_buffer = &growOutput;
    destination.term_destination = [](j_compress_ptr) {};
    for (jpeg_compress_struct* c : {&standard, &tailored}) {
      c->err = &errors;
      c->client_data = this;
      jpeg_create_compress(c);
      c->dest = &destination;
    }
  }
  ~Compressor() {
    jpeg_destroy_compress(&standard);
    jpeg_destroy_compress(&tailored);
  }

  static Compressor& of(j_compress_ptr c) { return *static_cast<Compressor*>(c->client_data); }

  [[noreturn]] static void onError(j_common_ptr c) {
    Compressor& self = *static_cast<Compressor*>(c->client_data);
    (*c->err->format_message)(c, self.message);
    std::longjmp(self.failed, 1);
  }

  // The whole buffer is offered at the start; growOutput keeps what was written and doubles it.
  static void startOutput(j_compress_ptr c) { of(c).offer(c, 0, std::max(of(c).out.size(), kFirstBufferBytes)); }
  static boolean growOutput(j_compress_ptr c) {
    of(c).offer(c, of(c).out.size(), of(c).out.size() * 2);
    return TRUE;
  }
  void offer(j_compress_ptr c, std::size_t written, std::size_t size) {
    bool grown = true;
    try {
      out.resize(size);
    } catch (const std::bad_alloc&) {
      grown = false;
    }
    if (!grown) ERREXIT(c, JERR_OUT_OF_MEMORY);
    destination.next_output_byte = out.data() + written;
    destination.free_in_buffer = size - written;
  }

  // Codes rows[0 .. height) of `width` pixels; on success `size` is the JPEG's length in `out`.
  // Nothing here may need a destructor: an error jumps straight back to the setjmp.
  bool compress(int width, int height, J_COLOR_SPACE layout, bool grey, int quality, std::size_t& size) {
    const bool tailor = static_cast<long>(width) * height <= kTailoredTablesUpTo;
    jpeg_compress_struct& cinfo = tailor ? tailored : standard;
    if (setjmp(failed) != 0) {
      jpeg_abort_compress(&cinfo);
      return false;
    }
    cinfo.image_width = static_cast<JDIMENSION>(width);
    cinfo.image_height = static_cast<JDIMENSION>(height);
    cinfo.input_components = Image::kBytesPerPixel;
    cinfo.in_color_space = layout;
    jpeg_set_defaults(&cinfo);
    if (grey) {
      jpeg_set_colorspace(&cinfo, JCS_GRAYSCALE);
    } else {
      jpeg_set_colorspace(&cinfo, JCS_YCbCr);
      // Chroma at half resolution both ways: a third of the bytes of full chroma, the usual
      // choice for a picture that is sent many times a second.
      cinfo.comp_info[0].h_samp_factor = cinfo.comp_info[0].v_samp_factor = 2;
      for (int c = 1; c < 3; ++c) cinfo.comp_info[c].h_samp_factor = cinfo.comp_info[c].v_samp_factor = 1;
    }
    jpeg_set_quality(&cinfo, quality, TRUE);
    // The fast integer transform, as the library's own quick path uses below quality 96.
    cinfo.dct_method = quality >= 96 ? JDCT_ISLOW : JDCT_IFAST;
    cinfo.optimize_coding = tailor;
    // The viewer's decoder reads the colour space from the components; the JFIF marker would
    // only add 18 bytes to every picture.
    cinfo.write_JFIF_header = FALSE;
    jpeg_start_compress(&cinfo, TRUE);
    while (cinfo.next_scanline < cinfo.image_height)
      jpeg_write_scanlines(&cinfo, rows.data() + cinfo.next_scanline, cinfo.image_height - cinfo.next_scanline);
    jpeg_finish_compress(&cinfo);
    size = out.size() - destination.free_in_buffer;
    return true;
  }
};

TileEncoder::TileEncoder() : jpeg_(std::make_unique<Compressor>()) {}

TileEncoder::~TileEncoder() = default;

util::Result<std::span<const std::uint8_t>> TileEncoder::Encode(const Image& frame, const Rect& tile, int quality) {
  if (tile.empty() || tile.minX < 0 || tile.minY < 0 || tile.maxX > frame.width() || tile.maxY > frame.height())
    return util::fail("jpeg: tile lies outside the frame");
  const int width = static_cast<int>(tile.width());
  const int height = static_cast<int>(tile.height());
  try {
    jpeg_->rows.resize(static_cast<std::size_t>(height));
  } catch (const std::bad_alloc&) {
    return util::fail("jpeg: out of memory");
  }
  // The library takes rows it will only read as non-const pointers.
  for (int y = 0; y < height; ++y)
    jpeg_->rows[static_cast<std::size_t>(y)] =
        const_cast<JSAMPROW>(frame.pixel(static_cast<int>(tile.minX), static_cast<int>(tile.minY) + y));

  std::size_t size = 0;
  if (!jpeg_->compress(width, height, layoutOf(frame.order()), isGrey(frame, tile), std::clamp(quality, 1, 100),
                       size))
    return util::fail(std::string("jpeg: ") + jpeg_->message);
  return std::span<const std::uint8_t>(jpeg_->out.data(), size);
}

}  // namespace velmo::capture
