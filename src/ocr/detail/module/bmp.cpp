// Uncompressed BMP files: palette (1, 4, 8 bits), 16 and 32 bits with default
// or explicit channel masks, and 24 bits; bottom-up or top-down rows.
// Run-length files are refused by the header check before they get here.

#include <bit>
#include <cstring>

#include "ocr/detail/module/image.h"

namespace qv::ocr {
namespace {

// One colour channel of a packed pixel, scaled to 0..255 by its own maximum. A default Channel has
// max 0 and yields 0, without dividing by it.
struct Channel {
  std::uint32_t mask = 0;
  int shift = 0;
  std::uint32_t max = 0;
  std::uint8_t operator()(std::uint32_t px) const {
    return max == 0 ? 0 : static_cast<std::uint8_t>(((px & mask) >> shift) * 255 / max);
  }
};

Channel channel(std::uint32_t mask) {
  // A zero mask returns early because countr_zero would give 32, and shifting a 32-bit value by
  // that is undefined. For 0x03e0 the shift is 5 and max is 31, so a field of 16 becomes 16 * 255
  // / 31 = 131.
  if (mask == 0) return {};
  const int shift = std::countr_zero(mask);
  return {mask, shift, mask >> shift};
}

struct Layout {
  std::uint32_t header = 0, bits = 0, compression = 0, offset = 0;
  bool top_down = false;
  Channel r, g, b;
  std::vector<std::uint8_t> palette;  // B, G, R per entry
};

Result<Layout> layout(std::string_view b) {
  Layout l;
  l.offset = le32(b, 10);
  l.header = le32(b, 14);
  // The 12-byte header has no compression field and uses 3-byte palette entries, hence the
  // separate cases for `core`.
  const bool core = l.header == 12;
  if (!core && (l.header < 40 || b.size() < 14 + std::size_t(l.header))) return fail(kCorrupt);
  l.bits = core ? le16(b, 24) : le16(b, 28);
  l.compression = core ? 0 : le32(b, 30);
  l.top_down = !core && static_cast<std::int32_t>(le32(b, 22)) < 0;
  std::size_t after = 14 + l.header;
  if (l.compression == 3 || l.compression == 6) {  // channel masks
    // After a 40-byte header the masks start at 14 + 40 = 54 and push the palette back; a longer
    // header holds them inside itself at that same offset.
    if (l.header == 40) after += l.compression == 3 ? 12 : 16;
    if (b.size() < 66) return fail(kCorrupt);
    l.r = channel(le32(b, 54)), l.g = channel(le32(b, 58)), l.b = channel(le32(b, 62));
  } else if (l.compression != 0) {
    return fail("unsupported BMP compression");
  } else if (l.bits == 16) {
    l.r = channel(0x7c00), l.g = channel(0x03e0), l.b = channel(0x001f);
  } else if (l.bits == 32) {
    l.r = channel(0xff0000), l.g = channel(0xff00), l.b = channel(0xff);
  }
  if (l.bits <= 8 && (l.bits == 1 || l.bits == 4 || l.bits == 8)) {
    const std::size_t entry = core ? 3 : 4;
    std::size_t count = core ? 0 : le32(b, 46);
    // Zero, or more entries than the depth can index, means a full palette: 256 entries at 8 bits.
    if (count == 0 || count > (1u << l.bits)) count = 1u << l.bits;
    if (after + count * entry > b.size()) return fail(kCorrupt);
    for (std::size_t i = 0; i < count; ++i)
      l.palette.insert(l.palette.end(), b.begin() + after + i * entry, b.begin() + after + i * entry + 3);
  } else if (l.bits != 16 && l.bits != 24 && l.bits != 32) {
    return fail("unsupported BMP bit depth");
  }
  return l;
}

// One row of pixels into RGB.
void read_row(const Layout& l, const std::uint8_t* in, std::uint8_t* out, std::uint32_t width) {
  for (std::uint32_t x = 0; x < width; ++x, out += 3) {
    if (l.bits <= 8) {
      const unsigned per_byte = 8 / l.bits;
      // The leftmost pixel sits in the highest bits: at 4 bits per pixel, x = 0 shifts by 4 and x
      // = 1 by 0.
      const unsigned shift = 8 - l.bits * (x % per_byte + 1);
      const std::size_t index = (in[x / per_byte] >> shift) & ((1u << l.bits) - 1);
      // The palette may hold fewer entries than the depth can index; an index past its end becomes
      // black instead of an out-of-bounds read.
      if (3 * index + 2 >= l.palette.size()) {
        out[0] = out[1] = out[2] = 0;
        continue;
      }
      out[0] = l.palette[3 * index + 2], out[1] = l.palette[3 * index + 1], out[2] = l.palette[3 * index];
    } else if (l.bits == 24) {
      out[0] = in[3 * x + 2], out[1] = in[3 * x + 1], out[2] = in[3 * x];
    } else {
      const std::size_t bytes = l.bits / 8;
      std::uint32_t px = 0;
      for (std::size_t i = 0; i < bytes; ++i) px |= std::uint32_t(in[bytes * x + i]) << (8 * i);
      out[0] = l.r(px), out[1] = l.g(px), out[2] = l.b(px);
    }
  }
}

}  // namespace

Result<Image> decode_bmp(std::string_view bytes, ImageSize size) {
  auto l = layout(bytes);
  if (!l) return fail(l.error());
  // Rows are padded to 4 bytes: 5 pixels at 24 bits are 120 bits, which gives 16 bytes rather than
  // 15.
  const std::size_t stride = (static_cast<std::size_t>(size.width) * l->bits + 31) / 32 * 4;
  // read_row checks no input bounds, so every row must be known to fit before the loop. The offset
  // is tested first so that the subtraction cannot wrap.
  if (l->offset > bytes.size() || (bytes.size() - l->offset) / stride < size.height) return fail(kCorrupt);
  Image out = blank_image(size);
  const auto* pixels = reinterpret_cast<const std::uint8_t*>(bytes.data()) + l->offset;
  for (std::uint32_t y = 0; y < size.height; ++y) {
    const std::uint32_t row = l->top_down ? y : size.height - 1 - y;
    read_row(*l, pixels + row * stride, out.rgb.data() + static_cast<std::size_t>(y) * size.width * 3,
             size.width);
  }
  return out;
}

}  // namespace qv::ocr
