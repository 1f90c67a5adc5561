// The four decoders behind `decode_image_file`: libpng, libjpeg-turbo and
// libwebp directly, and a small reader of our own for uncompressed BMP.

#include <csetjmp>
#include <cstdio>
#include <cstring>

#include <jpeglib.h>
#include <png.h>
#include <webp/decode.h>

#include "ocr/detail/module/image.h"

namespace qv::ocr {
namespace {

// Drops the alpha byte of every pixel in place.
void strip_alpha(std::vector<std::uint8_t>& rgba) {
  const std::size_t pixels = rgba.size() / 4;
  for (std::size_t i = 0; i < pixels; ++i) std::memmove(&rgba[3 * i], &rgba[4 * i], 3);
  rgba.resize(pixels * 3);
  rgba.shrink_to_fit();
}

// libjpeg reports errors by calling error_exit, which must not return.
struct JpegErrors {
  jpeg_error_mgr mgr;
  std::jmp_buf jump;
};

[[noreturn]] void jpeg_fail(j_common_ptr jd) {
  std::longjmp(reinterpret_cast<JpegErrors*>(jd->err)->jump, 1);
}
void jpeg_quiet(j_common_ptr) {}

// Adobe's CMYK JPEGs store the channels inverted, so the ink is 255 - value.
void cmyk_to_rgb(const std::uint8_t* cmyk, std::uint8_t* rgb, std::size_t pixels) {
  for (std::size_t i = 0; i < pixels; ++i, cmyk += 4, rgb += 3) {
    const unsigned k = cmyk[3];
    for (int c = 0; c < 3; ++c) rgb[c] = static_cast<std::uint8_t>(cmyk[c] * k / 255);
  }
}

// Decodes into `rgb` (already sized from the header), with `row` as room for one
// CMYK scan line. Holds nothing that needs destroying: errors jump back here.
bool run_jpeg(std::string_view bytes, ImageSize size, std::uint8_t* rgb, std::uint8_t* row) {
  jpeg_decompress_struct jd;
  JpegErrors errors;
  jd.err = jpeg_std_error(&errors.mgr);
  errors.mgr.error_exit = jpeg_fail;
  errors.mgr.output_message = jpeg_quiet;  // warnings such as a premature end are not fatal
  if (setjmp(errors.jump)) {
    jpeg_destroy_decompress(&jd);
    return false;
  }
  jpeg_create_decompress(&jd);
  jpeg_mem_src(&jd, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
  jpeg_read_header(&jd, TRUE);
  const bool cmyk = jd.jpeg_color_space == JCS_CMYK || jd.jpeg_color_space == JCS_YCCK;
  jd.out_color_space = cmyk ? JCS_CMYK : JCS_RGB;
  if (jd.image_width != size.width || jd.image_height != size.height)
    jpeg_fail(reinterpret_cast<j_common_ptr>(&jd));
  jpeg_start_decompress(&jd);
  while (jd.output_scanline < jd.output_height) {
    std::uint8_t* out = rgb + static_cast<std::size_t>(jd.output_scanline) * size.width * 3;
    JSAMPROW line = cmyk ? row : out;
    if (jpeg_read_scanlines(&jd, &line, 1) != 1) jpeg_fail(reinterpret_cast<j_common_ptr>(&jd));
    if (cmyk) cmyk_to_rgb(row, out, size.width);
  }
  jpeg_finish_decompress(&jd);
  jpeg_destroy_decompress(&jd);
  return true;
}

}  // namespace

Result<Image> decode_png(std::string_view bytes, ImageSize size) {
  png_image png;
  std::memset(&png, 0, sizeof png);
  png.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&png, bytes.data(), bytes.size())) return fail(kCorrupt);
  if (png.width != size.width || png.height != size.height) {
    png_image_free(&png);
    return fail(kCorrupt);
  }
  // Like the other formats, alpha is dropped rather than composed; 16-bit
  // samples are taken as sRGB, as 8-bit ones are.
  const bool alpha = (png.format & PNG_FORMAT_FLAG_ALPHA) != 0;
  png.format = alpha ? PNG_FORMAT_RGBA : PNG_FORMAT_RGB;
  png.flags |= PNG_IMAGE_FLAG_16BIT_sRGB;
  Image out = blank_image(size);
  if (alpha) out.rgb.resize(static_cast<std::size_t>(size.width) * size.height * 4);
  if (!png_image_finish_read(&png, nullptr, out.rgb.data(), 0, nullptr)) {
    png_image_free(&png);
    return fail(kCorrupt);
  }
  if (alpha) strip_alpha(out.rgb);
  return out;
}

Result<Image> decode_jpeg(std::string_view bytes, ImageSize size) {
  Image out = blank_image(size);
  std::vector<std::uint8_t> row(static_cast<std::size_t>(size.width) * 4);
  if (!run_jpeg(bytes, size, out.rgb.data(), row.data())) return fail(kCorrupt);
  return out;
}

Result<Image> decode_webp(std::string_view bytes, ImageSize size) {
  const auto* data = reinterpret_cast<const std::uint8_t*>(bytes.data());
  int w = 0, h = 0;
  if (!WebPGetInfo(data, bytes.size(), &w, &h) || static_cast<std::uint32_t>(w) != size.width ||
      static_cast<std::uint32_t>(h) != size.height)
    return fail(kCorrupt);
  Image out = blank_image(size);
  if (!WebPDecodeRGBInto(data, bytes.size(), out.rgb.data(), out.rgb.size(), w * 3)) return fail(kCorrupt);
  return out;
}

}  // namespace qv::ocr
