// The OCR image decoders: header check, then the decoder of each format whose
// header accepted the bytes.
#include "fuzz.h"
#include "ocr/detail/module/image.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace qv::ocr;
  const std::string_view bytes = qv::fuzz::text(data, size);
  struct Decoder {
    ImageFormat format;
    qv::Result<Image> (*decode)(std::string_view, ImageSize);
  };
  static constexpr Decoder kDecoders[] = {{ImageFormat::Png, decode_png},
                                          {ImageFormat::Jpeg, decode_jpeg},
                                          {ImageFormat::Webp, decode_webp},
                                          {ImageFormat::Bmp, decode_bmp}};
  for (const auto& d : kDecoders) {
    const auto header = read_header(d.format, bytes);
    if (!header) continue;
    // Within the program's limits, but small enough to keep the fuzzer fast.
    if (std::uint64_t(header->width) * header->height > (1u << 22)) continue;
    const auto image = d.decode(bytes, *header);
    if (!image) continue;
    qv::fuzz::expect(image->rgb.size() == std::size_t(image->width) * image->height * 3,
                     "three bytes a pixel");
  }
  return 0;
}
