#pragma once
// Image files for recognition: the format comes from the file name's extension,
// and the content must be that format.

#include <cstdint>
#include <filesystem>
#include <string_view>

#include <opencv2/core/mat.hpp>

#include "core/error.h"

namespace qv::ocr {

// Limits that keep a hostile or broken file from allocating without bound.
inline constexpr std::uint64_t kMaxImageFileBytes = 256ull << 20;
inline constexpr std::uint32_t kMaxImageSide = 20000;
inline constexpr std::uint64_t kMaxImagePixels = 60'000'000;

enum class ImageFormat { Png, Jpeg, Bmp, Webp };

struct ImageSize {
  std::uint32_t width = 0, height = 0;
};

// The format named by a file extension (".png", ".JPG", ...), case-insensitive.
Result<ImageFormat> format_for(const std::filesystem::path& path);

// Checks the signature of `format` and reads the pixel size from the header.
Result<ImageSize> read_header(ImageFormat format, std::string_view bytes);

// Opens `path` read-only and decodes it into an 8-bit, 3-channel RGB image.
// Every failure carries the decoder's message.
Result<cv::Mat> decode_image(const std::filesystem::path& path);

}  // namespace qv::ocr
