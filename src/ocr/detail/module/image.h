#pragma once
// Image files for recognition: the format comes from the file name's extension,
// the content must be that format, and the pixel size is checked from the
// header before anything is decoded.

#include <cstdint>
#include <filesystem>
#include <string_view>

#include "core/error.h"
#include "ocr/engine.h"

namespace qv::ocr {

// Limits that keep a hostile or broken file from allocating without bound.
inline constexpr std::uint64_t kMaxImageFileBytes = 256ull << 20;
inline constexpr std::uint32_t kMaxImageSide = 20000;
inline constexpr std::uint64_t kMaxImagePixels = 60'000'000;

enum class ImageFormat { Png, Jpeg, Bmp, Webp };

struct ImageSize {
  std::uint32_t width = 0, height = 0;
};

// Little-endian header fields at byte `at`; the caller has checked the length.
inline std::uint32_t le16(std::string_view b, std::size_t at) {
  return std::uint8_t(b[at]) | (std::uint32_t(std::uint8_t(b[at + 1])) << 8);
}
inline std::uint32_t le32(std::string_view b, std::size_t at) {
  return le16(b, at) | (le16(b, at + 2) << 16);
}

// What a decoder says of pixel data it cannot read.
inline constexpr const char* kCorrupt = "corrupt or truncated data";

// An image of `size` with every sample zero, for a decoder to fill.
inline Image blank_image(ImageSize size) {
  Image out;
  out.width = static_cast<int>(size.width);
  out.height = static_cast<int>(size.height);
  out.rgb.resize(static_cast<std::size_t>(size.width) * size.height * 3);
  return out;
}

// The format named by a file extension (".png", ".JPG", ...), case-insensitive.
Result<ImageFormat> format_for(const std::filesystem::path& path);

// Checks the signature of `format` and reads the pixel size from the header.
Result<ImageSize> read_header(ImageFormat format, std::string_view bytes);

// Decodes bytes whose header `read_header` accepted with `size`. Each decoder
// refuses an image whose own idea of the size differs from the header's.
Result<Image> decode_png(std::string_view bytes, ImageSize size);
Result<Image> decode_jpeg(std::string_view bytes, ImageSize size);
Result<Image> decode_webp(std::string_view bytes, ImageSize size);
Result<Image> decode_bmp(std::string_view bytes, ImageSize size);

// Opens `path` read-only and decodes it into 8-bit RGB. Every failure carries
// the decoder's message.
Result<Image> decode_image_file(const std::filesystem::path& path);

}  // namespace qv::ocr
