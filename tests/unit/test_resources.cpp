// The fish cursors and the icon, decoded from the committed files and from
// what the build embedded, against what the saver relies on.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <map>
#include <set>

#include "platform/engine/resources.h"
#include "platform/virtual/virtual_display.h"

namespace bf {
namespace {

// Reads in binary mode so that no byte is translated. A file that cannot be opened gives an empty
// vector, not an error, so a wrong BF_RESOURCE_DIR shows up later, as a failed parse or
// comparison.
std::vector<uint8_t> ReadFile(const std::string& name) {
  std::ifstream in(std::string(BF_RESOURCE_DIR) + "/" + name, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

// A refused file is recorded as a failure but does not stop the test: the caller gets a default
// IconImage and goes on. ASSERT_TRUE could not be used here, since it returns without a value.
IconImage Decode(const std::string& name, ResourceKind kind) {
  const std::vector<uint8_t> bytes = ReadFile(name);
  auto image = ParseIconFile(bytes.data(), bytes.size(), kind);
  EXPECT_TRUE(image) << name;
  return image.value_or(IconImage{});
}

// Colours are written 0xRRGGBB, and their order matters, as the tests below name colours by index:
// 0 is black, 10 the bright green of the icon's ring, 15 white.
const uint32_t kPalette[16] = {0x000000, 0x800000, 0x008000, 0x808000, 0x000080, 0x800080,
                               0x008080, 0xC0C0C0, 0x808080, 0xFF0000, 0x00FF00, 0xFFFF00,
                               0x0000FF, 0xFF00FF, 0x00FFFF, 0xFFFFFF};

// The values also index the four counters of the fish test, so a new kind needs a larger array
// there.
enum Pixel { kTransparent, kBlack, kWhite, kOther };
// Sorts a pixel by its mask bit first and its colour index second. With the mask set, only index 0
// is transparent; another index there would alter the screen instead of leaving it, and so counts
// as kOther. With the mask clear, index 0 is black, 15 white and the rest kOther.
Pixel Kind(const IconImage& c, int x, int y) {
  const size_t i = c.At(x, y);
  if (c.mask[i] == 1) {
    return c.index[i] == 0 ? kTransparent : kOther;
  }
  return c.index[i] == 0 ? kBlack : c.index[i] == 15 ? kWhite : kOther;
}

TEST(Resources, EmbeddedFilesAreTheCommittedOnes) {
  const struct {
    ResourceKind kind;
    uint16_t id;
    const char* file;
  } table[] = {{ResourceKind::kCursor, 2, "fish-right.cur"},
               {ResourceKind::kCursor, 2194, "fish-left.cur"},
               {ResourceKind::kIcon, 1, "bubblefish.ico"}};
  // With the three lookups below succeeding, a count of exactly three means that nothing else was
  // embedded.
  EXPECT_EQ(kEmbeddedResources.count, 3u);
  for (const auto& t : table) {
    const EmbeddedResource* r = kEmbeddedResources.Find(t.kind, t.id);
    ASSERT_NE(r, nullptr) << t.file;
    const std::vector<uint8_t> bytes = ReadFile(t.file);
    EXPECT_EQ(std::vector<uint8_t>(r->data, r->data + r->size), bytes) << t.file;
  }
  // The ids 2 and 1 both exist, but under the other kind, so a lookup that compared ids alone
  // would fail here.
  EXPECT_EQ(kEmbeddedResources.Find(ResourceKind::kIcon, 2), nullptr);
  EXPECT_EQ(kEmbeddedResources.Find(ResourceKind::kCursor, 1), nullptr);
}

TEST(Resources, EveryImageIs32By32With4BitsAndThePalette) {
  for (const auto& [file, kind] :
       std::map<std::string, ResourceKind>{{"fish-right.cur", ResourceKind::kCursor},
                                           {"fish-left.cur", ResourceKind::kCursor},
                                           {"bubblefish.ico", ResourceKind::kIcon}}) {
    const IconImage image = Decode(file, kind);
    EXPECT_EQ(image.width, 32) << file;
    EXPECT_EQ(image.height, 32) << file;
    EXPECT_EQ(image.bitCount, 4) << file;
    for (int i = 0; i < 16; i++) {
      EXPECT_EQ(image.palette[i], kPalette[i]) << file << " colour " << i;
    }
  }
}

TEST(Resources, FishCursorsHaveTheirCountsAndHotSpots) {
  const struct {
    const char* file;
    int hotX;
    int black;
    // With the 564 transparent pixels each row adds up to the whole picture: 564 + 265 + 195 =
    // 1024 = 32 * 32. The left fish has 7 fewer black pixels and 7 more white ones, the seven of
    // the mirror test below.
    int white;
  } fish[] = {{"fish-right.cur", 31, 265, 195}, {"fish-left.cur", 0, 258, 202}};
  for (const auto& f : fish) {
    const IconImage c = Decode(f.file, ResourceKind::kCursor);
    EXPECT_EQ(c.hotX, f.hotX) << f.file;
    EXPECT_EQ(c.hotY, 18) << f.file;
    EXPECT_EQ(Kind(c, c.hotX, c.hotY), kTransparent) << f.file;
    int counts[4] = {};
    for (int y = 0; y < 32; y++) {
      for (int x = 0; x < 32; x++) {
        const Pixel p = Kind(c, x, y);
        counts[p]++;
        // Each fish lies wholly behind its mouth, on its side of the hot spot.
        if (p != kTransparent) {
          EXPECT_NE(x, c.hotX) << f.file;
        }
      }
    }
    EXPECT_EQ(counts[kTransparent], 564) << f.file;
    EXPECT_EQ(counts[kBlack], f.black) << f.file;
    EXPECT_EQ(counts[kWhite], f.white) << f.file;
    EXPECT_EQ(counts[kOther], 0) << f.file << ": only transparent, black and white occur";
  }
}

TEST(Resources, LeftFishMirrorsTheRightOneButSevenPixels) {
  const IconImage right = Decode("fish-right.cur", ResourceKind::kCursor);
  const IconImage left = Decode("fish-left.cur", ResourceKind::kCursor);
  // Places are x, y in the right fish; the left one is read at 31 - x, so {13, 11} is compared
  // with its pixel 18, 11.
  const std::set<std::pair<int, int>> seven = {{13, 11}, {14, 11}, {20, 11}, {12, 12},
                                               {13, 12}, {19, 12}, {20, 13}};
  EXPECT_EQ(31 - right.hotX, left.hotX);
  EXPECT_EQ(right.hotY, left.hotY);
  int differing = 0;
  for (int y = 0; y < 32; y++) {
    for (int x = 0; x < 32; x++) {
      const Pixel r = Kind(right, x, y);
      const Pixel l = Kind(left, 31 - x, y);
      // Checked for the seven too: they differ in colour only, and both fish keep the same
      // outline.
      EXPECT_EQ(right.mask[right.At(x, y)], left.mask[left.At(31 - x, y)]) << x << "," << y;
      if (seven.count({x, y})) {
        EXPECT_EQ(r, kBlack) << x << "," << y;
        EXPECT_EQ(l, kWhite) << x << "," << y;
        differing++;
      } else {
        EXPECT_EQ(r, l) << x << "," << y;
      }
    }
  }
  EXPECT_EQ(differing, 7);
}

TEST(Resources, IconIsOpaqueWithAGreenRingAndItsColourCounts) {
  const IconImage icon = Decode("bubblefish.ico", ResourceKind::kIcon);
  std::map<int, int> counts;
  for (int y = 0; y < 32; y++) {
    for (int x = 0; x < 32; x++) {
      const size_t i = icon.At(x, y);
      EXPECT_EQ(icon.mask[i], 0) << x << "," << y;
      counts[icon.index[i]]++;
      // The ring is the outermost row or column on each side, 4 * 31 = 124 pixels; the other 56 of
      // the 180 with index 10 lie inside it.
      if (x == 0 || y == 0 || x == 31 || y == 31) {
        EXPECT_EQ(icon.index[i], 10) << "ring pixel " << x << "," << y;
      }
    }
  }
  // The counts add up to 1024, and an index appears as a key only if some pixel has it, so
  // equality also rules out every other colour.
  const std::map<int, int> expected = {{11, 323}, {4, 259}, {10, 180}, {12, 137},
                                       {3, 114},  {2, 8},   {14, 3}};
  EXPECT_EQ(counts, expected);
}

TEST(Resources, DamagedFilesAreRefusedNeverReadPast) {
  for (const char* file : {"fish-right.cur", "bubblefish.ico"}) {
    const ResourceKind kind = file[0] == 'f' ? ResourceKind::kCursor : ResourceKind::kIcon;
    const std::vector<uint8_t> good = ReadFile(file);
    // Every truncation is refused. Each copy is exactly as long as it claims,
    // so a read beyond it is a sanitizer report.
    for (size_t n = 0; n < good.size(); n++) {
      std::vector<uint8_t> cut(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(n));
      EXPECT_FALSE(ParseIconFile(cut.data(), cut.size(), kind)) << file << " cut to " << n;
    }
    // Every single flipped bit in the headers, and a few in the pixels,
    // parses or is refused, without a crash.
    for (size_t byte = 0; byte < good.size(); byte += byte < 110 ? 1 : 37) {
      for (int bit = 0; bit < 8; bit++) {
        std::vector<uint8_t> bad = good;
        bad[byte] ^= static_cast<uint8_t>(1 << bit);
        (void)ParseIconFile(bad.data(), bad.size(), kind);
      }
    }
    // The undamaged file is refused too when asked for as the other kind.
    EXPECT_FALSE(
        ParseIconFile(good.data(), good.size(),
                      kind == ResourceKind::kCursor ? ResourceKind::kIcon : ResourceKind::kCursor));
  }
  EXPECT_FALSE(ParseIconFile(nullptr, 0, ResourceKind::kCursor));
}

TEST(Resources, LoadCursorFailsOnAMalformedOrMissingResource) {
  const uint8_t garbage[] = {0, 0,  2, 0,    1,    0, 32, 32, 16, 0, 31,
                             0, 18, 0, 0xFF, 0xFF, 0, 0,  22, 0,  0, 0};
  // The table holds one entry, so cursor 2 is found but cannot be parsed, while cursor 2194 and
  // icon 1 are not found at all. Each case must give 0, and no cursor may be counted afterwards.
  const EmbeddedResource entries[] = {{ResourceKind::kCursor, 2, garbage, sizeof garbage}};
  VirtualOptions options;
  options.resources = ResourceTable{entries, 1};
  std::string error;
  auto display = VirtualDisplay::Create(options, &error);
  ASSERT_TRUE(display);
  EXPECT_EQ(display->LoadCursor(display->Instance(), MAKEINTRESOURCE(2)), 0);
  EXPECT_EQ(display->LoadCursor(display->Instance(), MAKEINTRESOURCE(2194)), 0);
  EXPECT_EQ(display->LoadIcon(display->Instance(), MAKEINTRESOURCE(1)), 0);
  EXPECT_EQ(display->Counts().cursors, 0);

  // Default options bring a cursor 2 that loads, which shows that the zeros above come from the
  // replaced table.
  auto real = VirtualDisplay::Create(VirtualOptions{}, &error);
  EXPECT_NE(real->LoadCursor(real->Instance(), MAKEINTRESOURCE(2)), 0);
  // MAKEINTRESOURCE puts the number itself in the pointer, whereas "2" is the address of a string,
  // so the two are different requests.
  EXPECT_EQ(real->LoadCursor(real->Instance(), "2"), 0) << "names are numbers here";
  EXPECT_EQ(real->LoadCursor(0, MAKEINTRESOURCE(2)), 0) << "the program's own instance only";
}

}  // namespace
}  // namespace bf
