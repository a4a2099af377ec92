// The program's own resources as the build embeds them from its resource
// script, and the parser of the cursor and icon file format.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace bf {

enum class ResourceKind { kCursor, kIcon };

struct EmbeddedResource {
  ResourceKind kind;
  uint16_t id;
  const uint8_t* data;
  size_t size;
};

struct ResourceTable {
  const EmbeddedResource* entries = nullptr;
  size_t count = 0;

  const EmbeddedResource* Find(ResourceKind kind, uint16_t id) const {
    for (size_t i = 0; i < count; i++) {
      if (entries[i].kind == kind && entries[i].id == id) {
        return &entries[i];
      }
    }
    return nullptr;
  }
};

// The resources of this program, made from resources/bubblefish.rc.
extern const ResourceTable kEmbeddedResources;

// One image of a cursor or icon file. A pixel shows xorPixel where its mask
// bit is 0; where the mask bit is 1 the screen shows through, inverted by the
// bits of xorPixel (so colour 0 is transparent).
struct IconImage {
  int32_t width = 0;
  int32_t height = 0;
  int32_t hotX = 0;  // cursors only
  int32_t hotY = 0;
  std::vector<uint8_t> index;      // palette index per pixel, top row first (paletted images)
  std::vector<uint8_t> mask;       // AND mask bit per pixel, top row first
  std::vector<uint32_t> xorPixel;  // 0x00RRGGBB per pixel, top row first
  std::array<uint32_t, 256> palette{};
  int32_t bitCount = 0;

  size_t At(int32_t x, int32_t y) const { return static_cast<size_t>(y) * width + x; }
};

// Reads the first image of a .cur (cursor) or .ico (icon) file. Any
// inconsistency (sizes, offsets, depth, truncation) gives std::nullopt.
std::optional<IconImage> ParseIconFile(const uint8_t* data, size_t size, ResourceKind kind);

// The image of the embedded resource of this kind and number, or
// std::nullopt when there is none or it does not parse.
std::optional<IconImage> EmbeddedImage(ResourceKind kind, uint16_t id);

}  // namespace bf
