#include "resources.h"

namespace bf {
namespace {

class Reader {
 public:
  Reader(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  bool Has(size_t offset, size_t count) const { return offset <= size_ && count <= size_ - offset; }
  uint32_t U8(size_t o) const { return data_[o]; }
  uint32_t U16(size_t o) const { return data_[o] | (data_[o + 1] << 8); }
  uint32_t U32(size_t o) const { return U16(o) | (U16(o + 2) << 16); }
  const uint8_t* At(size_t o) const { return data_ + o; }

 private:
  const uint8_t* data_;
  size_t size_;
};

}  // namespace

std::optional<IconImage> ParseIconFile(const uint8_t* data, size_t size, ResourceKind kind) {
  Reader r(data, size);
  if (data == nullptr || !r.Has(0, 6 + 16)) {
    return std::nullopt;
  }
  const uint32_t wantType = kind == ResourceKind::kCursor ? 2 : 1;
  if (r.U16(0) != 0 || r.U16(2) != wantType || r.U16(4) < 1) {
    return std::nullopt;
  }
  IconImage image;
  const size_t entry = 6;
  if (kind == ResourceKind::kCursor) {
    image.hotX = static_cast<int32_t>(r.U16(entry + 4));
    image.hotY = static_cast<int32_t>(r.U16(entry + 6));
  }
  const size_t length = r.U32(entry + 8);
  const size_t offset = r.U32(entry + 12);
  if (!r.Has(offset, length) || length < 40) {
    return std::nullopt;
  }

  // The image: a bitmap header, its colour table, the colour bits and the
  // AND mask, each row padded to four bytes, bottom row first.
  const size_t h = offset;
  const uint32_t headerSize = r.U32(h);
  const int32_t width = static_cast<int32_t>(r.U32(h + 4));
  const int32_t doubleHeight = static_cast<int32_t>(r.U32(h + 8));
  const uint32_t planes = r.U16(h + 12);
  const uint32_t bits = r.U16(h + 14);
  const uint32_t compression = r.U32(h + 16);
  const uint32_t colorsUsed = r.U32(h + 32);
  if (headerSize != 40 || planes != 1 || compression != 0 || width <= 0 || width > 256 ||
      doubleHeight <= 0 || doubleHeight % 2 != 0 || doubleHeight / 2 > 256) {
    return std::nullopt;
  }
  if (bits != 1 && bits != 4 && bits != 8) {
    return std::nullopt;
  }
  const int32_t height = doubleHeight / 2;
  const uint32_t maxColors = 1u << bits;
  const uint32_t colors = colorsUsed == 0 ? maxColors : colorsUsed;
  if (colors > maxColors) {
    return std::nullopt;
  }
  const size_t paletteAt = h + headerSize;
  const size_t xorStride = ((static_cast<size_t>(width) * bits + 31) / 32) * 4;
  const size_t andStride = ((static_cast<size_t>(width) + 31) / 32) * 4;
  const size_t xorAt = paletteAt + colors * 4;
  const size_t andAt = xorAt + xorStride * height;
  const size_t end = andAt + andStride * height;
  if (end - offset > length || !r.Has(offset, end - offset)) {
    return std::nullopt;
  }

  image.width = width;
  image.height = height;
  image.bitCount = static_cast<int32_t>(bits);
  for (uint32_t i = 0; i < colors; i++) {
    const size_t q = paletteAt + i * 4;
    image.palette[i] = (r.U8(q + 2) << 16) | (r.U8(q + 1) << 8) | r.U8(q);
  }
  const size_t count = static_cast<size_t>(width) * height;
  image.index.resize(count);
  image.mask.resize(count);
  image.xorPixel.resize(count);
  for (int32_t y = 0; y < height; y++) {
    const size_t row = static_cast<size_t>(height - 1 - y);
    const uint8_t* colorRow = r.At(xorAt + row * xorStride);
    const uint8_t* maskRow = r.At(andAt + row * andStride);
    for (int32_t x = 0; x < width; x++) {
      const size_t bit = static_cast<size_t>(x) * bits;
      const uint32_t byte = colorRow[bit / 8];
      const uint32_t shift = 8 - bits - (bit % 8);
      const uint32_t value = (byte >> shift) & (maxColors - 1);
      if (value >= colors) {
        return std::nullopt;
      }
      const size_t i = image.At(x, y);
      image.index[i] = static_cast<uint8_t>(value);
      image.xorPixel[i] = image.palette[value];
      image.mask[i] = static_cast<uint8_t>((maskRow[x / 8] >> (7 - x % 8)) & 1);
    }
  }
  if (image.hotX >= width || image.hotY >= height) {
    return std::nullopt;
  }
  return image;
}

std::optional<IconImage> EmbeddedImage(ResourceKind kind, uint16_t id) {
  const EmbeddedResource* r = kEmbeddedResources.Find(kind, id);
  return r != nullptr ? ParseIconFile(r->data, r->size, kind) : std::nullopt;
}

}  // namespace bf
