/*
 * Turns an image path into RGB pixels in stages, each able to end the work with an error:
 * extension to format, file to bytes, header to size, then the decoder. The size comes from a
 * small hand-written parser per format, so the limits on sides and pixels apply before a decoder
 * is given the bytes. The parsers index the bytes directly, so each one tests the length before it
 * reads a field.
 */
#include "ocr/detail/module/image.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string>

#include <fmt/format.h>

#include "core/fd.h"
#include "core/files.h"
#include "core/text.h"

namespace qv::ocr {
namespace {

const char* format_name(ImageFormat f) {
  switch (f) {
    case ImageFormat::Png:
      return "PNG";
    case ImageFormat::Jpeg:
      return "JPEG";
    case ImageFormat::Bmp:
      return "BMP";
    case ImageFormat::Webp:
      return "WebP";
  }
  return "image";
}

// The casts to uint8_t matter: a plain char of 0x80 or more may be negative and would spread sign
// bits over the result. The caller has checked that both bytes exist.
std::uint32_t be16(std::string_view b, std::size_t at) {
  return (std::uint32_t(std::uint8_t(b[at])) << 8) | std::uint8_t(b[at + 1]);
}
std::uint32_t be32(std::string_view b, std::size_t at) { return (be16(b, at) << 16) | be16(b, at + 2); }
std::uint32_t le24(std::string_view b, std::size_t at) {
  return le16(b, at) | (std::uint32_t(std::uint8_t(b[at + 2])) << 16);
}

Result<ImageSize> png_size(std::string_view b) {
  // 24 bytes hold the signature (8), the first chunk's length and type (8), and the width and
  // height (4 each). IHDR has to be that first chunk for the fixed offsets to hold.
  if (b.size() < 24 || b.substr(0, 8) != std::string_view("\x89PNG\r\n\x1a\n", 8) ||
      b.substr(12, 4) != "IHDR")
    return fail("not a PNG file");
  return ImageSize{be32(b, 16), be32(b, 20)};
}

Result<ImageSize> jpeg_size(std::string_view b) {
  if (b.size() < 4 || b.substr(0, 3) != "\xff\xd8\xff") return fail("not a JPEG file");
  // Skips the two-byte start marker. From here on i stands on a marker's 0xff at the top of each
  // turn, and four bytes are needed for the marker and its length.
  std::size_t i = 2;
  while (i + 4 <= b.size()) {
    if (std::uint8_t(b[i]) != 0xff) return fail("corrupt JPEG data: bad marker");
    std::uint8_t marker = std::uint8_t(b[i + 1]);
    if (marker == 0xff) {  // fill byte
      ++i;
      continue;
    }
    if (marker == 0x01 || (marker >= 0xd0 && marker <= 0xd7)) {  // no length
      i += 2;
      continue;
    }
    // At the end of the image or the start of scan data no frame header can follow in the segment
    // chain, so the search stops and fails below.
    if (marker == 0xd9 || marker == 0xda) break;
    const std::uint32_t len = be16(b, i + 2);
    if (len < 2) return fail("corrupt JPEG data: bad segment length");
    // Frame headers use 0xc0 to 0xcf, except 0xc4 (Huffman tables), 0xc8 (reserved) and 0xcc
    // (arithmetic coding).
    const bool sof = marker >= 0xc0 && marker <= 0xcf && marker != 0xc4 && marker != 0xc8 && marker != 0xcc;
    if (sof) {
      if (i + 9 > b.size()) break;
      // The height is stored before the width, after marker, length and a precision byte.
      return ImageSize{be16(b, i + 7), be16(b, i + 5)};
    }
    // The length counts its own two bytes but not the marker: a segment at 2 with length 16 puts
    // the next marker at 20.
    i += 2 + len;
  }
  return fail("corrupt JPEG data: no frame header");
}

Result<ImageSize> bmp_size(std::string_view b) {
  if (b.size() < 26 || b.substr(0, 2) != "BM") return fail("not a BMP file");
  // A 12-byte info header is the old form with 16-bit sides; the others are read with 32-bit sides
  // at 18 and 22.
  if (le32(b, 14) == 12) return ImageSize{le16(b, 18), le16(b, 20)};
  // OpenCV's run-length decoding turns such files into stripes instead of failing.
  if (b.size() >= 34 && (le32(b, 30) == 1 || le32(b, 30) == 2))
    return fail("unsupported BMP compression: run-length encoded");
  const auto w = static_cast<std::int32_t>(le32(b, 18));
  const auto h = static_cast<std::int32_t>(le32(b, 22));
  // A negative height marks rows stored top to bottom, so only its magnitude is the size.
  // INT32_MIN has no positive counterpart and must be refused before the negation.
  if (w < 0 || h == INT32_MIN) return fail("corrupt BMP header");
  return ImageSize{static_cast<std::uint32_t>(w), static_cast<std::uint32_t>(h < 0 ? -h : h)};
}

Result<ImageSize> webp_size(std::string_view b) {
  // 30 bytes reach the last field read in any branch, the extended header's height at 27 to 29.
  if (b.size() < 30 || b.substr(0, 4) != "RIFF" || b.substr(8, 4) != "WEBP") return fail("not a WebP file");
  const std::string_view chunk = b.substr(12, 4);
  if (chunk == "VP8 ") {
    if (b.substr(23, 3) != "\x9d\x01\x2a") return fail("corrupt WebP data");
    // The low 14 bits are the side; the top two are a scaling hint and are masked off.
    return ImageSize{le16(b, 26) & 0x3fff, le16(b, 28) & 0x3fff};
  }
  if (chunk == "VP8L") {
    if (std::uint8_t(b[20]) != 0x2f) return fail("corrupt WebP data");
    const std::uint32_t bits = le32(b, 21);
    // Both sides are packed as 14-bit values less one, width lowest: bits of 0 mean 1×1.
    return ImageSize{(bits & 0x3fff) + 1, ((bits >> 14) & 0x3fff) + 1};
  }
  if (chunk == "VP8X") return ImageSize{le24(b, 24) + 1, le24(b, 27) + 1};
  return fail("corrupt WebP data: unknown chunk");
}

std::string display(const std::filesystem::path& p) { return text::to_valid_utf8(p.native()); }

// The bytes of a regular file, at most the size limit; never blocks on a FIFO.
Result<std::string> read_limited(const std::filesystem::path& path) {
  const UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
  if (!fd)
    return fail(fmt::format("cannot open image \"{}\": {}", display(path), files::os_error_text(errno)));
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0)
    return fail(fmt::format("cannot read image \"{}\": {}", display(path), files::os_error_text(errno)));
  if (!S_ISREG(st.st_mode))
    return fail(fmt::format("cannot read image \"{}\": not a regular file", display(path)));
  // Checked before the buffer is allocated, since the whole file is read into memory.
  if (static_cast<std::uint64_t>(st.st_size) > kMaxImageFileBytes)
    return fail(fmt::format("image file too large: {} bytes (at most {})", st.st_size, kMaxImageFileBytes));
  std::string out(static_cast<std::size_t>(st.st_size), '\0');
  std::size_t got = 0;
  // One read may return fewer bytes than asked for, so it repeats until the size from fstat is
  // reached. Bytes appended since then are not read.
  while (got < out.size()) {
    const ssize_t n = ::read(fd.get(), out.data() + got, out.size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0)
      return fail(fmt::format("cannot read image \"{}\": {}", display(path), files::os_error_text(errno)));
    if (n == 0) break;  // shrank while reading
    got += static_cast<std::size_t>(n);
  }
  // Cuts off the zero filler if the file ended early.
  out.resize(got);
  return out;
}

}  // namespace

Result<ImageFormat> format_for(const std::filesystem::path& path) {
  std::string ext = path.extension().string();
  // Lowers ASCII letters only, so the result does not depend on the locale.
  std::transform(ext.begin(), ext.end(), ext.begin(),
                 [](unsigned char c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c); });
  if (ext == ".png") return ImageFormat::Png;
  if (ext == ".jpg" || ext == ".jpeg" || ext == ".jpe" || ext == ".jfif") return ImageFormat::Jpeg;
  if (ext == ".bmp" || ext == ".dib") return ImageFormat::Bmp;
  if (ext == ".webp") return ImageFormat::Webp;
  if (ext.empty())
    return fail(
        fmt::format("unsupported image format: \"{}\" has no file extension", display(path.filename())));
  return fail(fmt::format("unsupported image format: \"{}\"", text::to_valid_utf8(ext)));
}

Result<ImageSize> read_header(ImageFormat format, std::string_view bytes) {
  Result<ImageSize> size = [&] {
    switch (format) {
      case ImageFormat::Png:
        return png_size(bytes);
      case ImageFormat::Jpeg:
        return jpeg_size(bytes);
      case ImageFormat::Bmp:
        return bmp_size(bytes);
      case ImageFormat::Webp:
        return webp_size(bytes);
    }
    return Result<ImageSize>(fail("unsupported image format"));
  }();
  if (!size) return size;
  if (size->width == 0 || size->height == 0)
    return fail(fmt::format("invalid {} image size {}×{}", format_name(format), size->width, size->height));
  // Sides can pass alone and still fail together: 10000×7000 is 70 million pixels, over the limit
  // of 60 million.
  if (size->width > kMaxImageSide || size->height > kMaxImageSide ||
      std::uint64_t(size->width) * size->height > kMaxImagePixels)
    return fail(fmt::format("image too large: {}×{} pixels", size->width, size->height));
  return size;
}

Result<Image> decode_image_file(const std::filesystem::path& path) {
  auto format = format_for(path);
  if (!format) return fail(format.error());
  auto bytes = read_limited(path);
  if (!bytes) return fail(bytes.error());
  auto size = read_header(*format, *bytes);
  if (!size) return fail(size.error());
  Result<Image> image = [&] {
    switch (*format) {
      case ImageFormat::Png:
        return decode_png(*bytes, *size);
      case ImageFormat::Jpeg:
        return decode_jpeg(*bytes, *size);
      case ImageFormat::Bmp:
        return decode_bmp(*bytes, *size);
      case ImageFormat::Webp:
        return decode_webp(*bytes, *size);
    }
    return Result<Image>(fail("unsupported image format"));
  }();
  if (!image)
    return fail(fmt::format("cannot decode {} image: {}", format_name(*format), image.error().message()));
  return image;
}

}  // namespace qv::ocr
