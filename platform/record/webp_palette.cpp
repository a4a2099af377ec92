#include "webp_palette.h"

#include <algorithm>
#include <array>
#include <queue>
#include <utility>

namespace bf {
namespace {

constexpr int kLiterals = 256;
constexpr int kLengthCodes = 24;
constexpr int kGreenAlphabet = kLiterals + kLengthCodes;  // no colour cache
constexpr int kDistanceAlphabet = 40;
constexpr int kCodeLengthAlphabet = 19;
constexpr int kMaxCodeLength = 15;
constexpr int kMaxCodeLengthCodeLength = 7;
constexpr size_t kMaxCopy = 4096;
constexpr size_t kMinCopy = 3;
// The order in which the code lengths of the code-length code are stored.
constexpr std::array<int, kCodeLengthAlphabet> kCodeLengthOrder = {
    17, 18, 0, 1, 2, 3, 4, 5, 16, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};
// Distance codes 1 and 2 stand for the pixel above and the one on the left.
constexpr uint32_t kAboveCode = 1;
constexpr uint32_t kLeftCode = 2;

class BitWriter {
 public:
  explicit BitWriter(std::vector<uint8_t>* out) : out_(out) {}
  // The low `count` bits of `bits`, first bit first; count at most 32.
  void Put(uint32_t bits, int count) {
    acc_ |= static_cast<uint64_t>(bits) << used_;
    used_ += count;
    while (used_ >= 8) {
      out_->push_back(static_cast<uint8_t>(acc_));
      acc_ >>= 8;
      used_ -= 8;
    }
  }
  void Flush() {
    if (used_ > 0) {
      out_->push_back(static_cast<uint8_t>(acc_));
    }
    acc_ = 0;
    used_ = 0;
  }

 private:
  std::vector<uint8_t>* out_;
  uint64_t acc_ = 0;
  int used_ = 0;
};

// A value of 1 or more as its prefix symbol and the extra bits after it.
struct Prefix {
  int symbol;
  int extraBits;
  uint32_t extra;
};

Prefix PrefixOf(uint32_t value) {
  const uint32_t d = value - 1;
  if (d < 4) {
    return Prefix{static_cast<int>(d), 0, 0};
  }
  const int high = 31 - __builtin_clz(d);
  const int extraBits = high - 1;
  const uint32_t second = (d >> extraBits) & 1;
  return Prefix{2 * high + static_cast<int>(second), extraBits, d - ((2 + second) << extraBits)};
}

// A prefix code over an alphabet: each symbol's length and its code as
// written (its canonical code, last bit first). A code of one used symbol
// writes nothing for it.
struct PrefixCode {
  std::vector<uint8_t> lengths;
  std::vector<uint16_t> codes;
  bool single = false;
  void Write(BitWriter& out, int symbol) const {
    if (!single) {
      out.Put(codes[static_cast<size_t>(symbol)], lengths[static_cast<size_t>(symbol)]);
    }
  }
};

// Code lengths of a Huffman code for `counts`, none longer than `limit`:
// where the plain code is too deep, the rarest symbols are counted as more
// common until it fits.
std::vector<uint8_t> HuffmanLengths(const std::vector<uint32_t>& counts, int limit) {
  const size_t n = counts.size();
  std::vector<uint8_t> lengths(n, 0);
  std::vector<int> used;
  for (size_t i = 0; i < n; i++) {
    if (counts[i] != 0) {
      used.push_back(static_cast<int>(i));
    }
  }
  if (used.size() == 1) {
    lengths[static_cast<size_t>(used[0])] = 1;
  }
  if (used.size() < 2) {
    return lengths;
  }
  for (uint32_t floor = 1;; floor *= 2) {
    // Nodes: the leaves, then the joined; a node's parent beside it.
    const size_t leaves = used.size();
    std::vector<int> parent(2 * leaves - 1, -1);
    using Item = std::pair<uint64_t, int>;  // weight, node: ties go by node
    std::priority_queue<Item, std::vector<Item>, std::greater<Item>> queue;
    for (size_t i = 0; i < leaves; i++) {
      queue.emplace(std::max<uint64_t>(counts[static_cast<size_t>(used[i])], floor),
                    static_cast<int>(i));
    }
    int next = static_cast<int>(leaves);
    while (queue.size() > 1) {
      const Item a = queue.top();
      queue.pop();
      const Item b = queue.top();
      queue.pop();
      parent[static_cast<size_t>(a.second)] = next;
      parent[static_cast<size_t>(b.second)] = next;
      queue.emplace(a.first + b.first, next++);
    }
    std::vector<int> depth(parent.size(), 0);
    for (int i = next - 2; i >= 0; i--) {  // parents come after their children
      depth[static_cast<size_t>(i)] =
          depth[static_cast<size_t>(parent[static_cast<size_t>(i)])] + 1;
    }
    int deepest = 0;
    for (size_t i = 0; i < leaves; i++) {
      deepest = std::max(deepest, depth[i]);
    }
    if (deepest <= limit) {
      for (size_t i = 0; i < leaves; i++) {
        lengths[static_cast<size_t>(used[i])] = static_cast<uint8_t>(depth[i]);
      }
      return lengths;
    }
  }
}

// The canonical codes of `lengths`, each with its bits reversed, as the
// format reads them.
PrefixCode CodeOf(std::vector<uint8_t> lengths) {
  PrefixCode code;
  int used = 0;
  std::array<int, kMaxCodeLength + 2> perLength{};
  for (uint8_t l : lengths) {
    if (l != 0) {
      used++;
      perLength[l]++;
    }
  }
  code.single = used <= 1;
  std::array<uint32_t, kMaxCodeLength + 2> next{};
  uint32_t c = 0;
  for (int l = 1; l <= kMaxCodeLength; l++) {
    c = (c + static_cast<uint32_t>(perLength[l - 1])) << 1;
    next[l] = c;
  }
  code.codes.assign(lengths.size(), 0);
  for (size_t s = 0; s < lengths.size(); s++) {
    const int l = lengths[s];
    if (l == 0) {
      continue;
    }
    uint32_t value = next[l]++;
    uint32_t reversed = 0;
    for (int i = 0; i < l; i++) {
      reversed = (reversed << 1) | (value & 1);
      value >>= 1;
    }
    code.codes[s] = static_cast<uint16_t>(reversed);
  }
  code.lengths = std::move(lengths);
  return code;
}

// Writes a prefix code for `counts` and returns it: the short form for at
// most two symbols below 256, else the code lengths, run-length coded
// under a code of their own.
PrefixCode WriteCode(BitWriter& out, const std::vector<uint32_t>& counts) {
  std::vector<int> used;
  for (size_t i = 0; i < counts.size(); i++) {
    if (counts[i] != 0) {
      used.push_back(static_cast<int>(i));
    }
  }
  if (used.size() <= 2 && (used.empty() || used.back() < kLiterals)) {
    std::vector<uint8_t> lengths(counts.size(), 0);
    const int first = used.empty() ? 0 : used[0];
    out.Put(1, 1);  // the short form
    out.Put(used.size() == 2 ? 1 : 0, 1);
    const bool wide = first >= 2;
    out.Put(wide ? 1 : 0, 1);
    out.Put(static_cast<uint32_t>(first), wide ? 8 : 1);
    lengths[static_cast<size_t>(first)] = 1;
    if (used.size() == 2) {
      out.Put(static_cast<uint32_t>(used[1]), 8);
      lengths[static_cast<size_t>(used[1])] = 1;
    }
    return CodeOf(std::move(lengths));
  }
  std::vector<uint8_t> lengths = HuffmanLengths(counts, kMaxCodeLength);
  // The lengths as code-length symbols: 0-15 a length, 16 the last nonzero
  // length 3-6 times, 17 zero 3-10 times, 18 zero 11-138 times.
  struct Token {
    int symbol;
    uint32_t extra;
  };
  std::vector<Token> tokens;
  int previous = 8;
  for (size_t i = 0; i < lengths.size();) {
    const int value = lengths[i];
    size_t run = 1;
    while (i + run < lengths.size() && lengths[i + run] == value) {
      run++;
    }
    i += run;
    if (value == 0) {
      while (run >= 3) {
        const size_t take = std::min<size_t>(run, 138);
        if (take >= 11) {
          tokens.push_back(Token{18, static_cast<uint32_t>(take - 11)});
        } else {
          tokens.push_back(Token{17, static_cast<uint32_t>(take - 3)});
        }
        run -= take;
      }
      for (; run > 0; run--) {
        tokens.push_back(Token{0, 0});
      }
      continue;
    }
    if (value != previous) {
      tokens.push_back(Token{value, 0});
      previous = value;
      run--;
    }
    while (run >= 3) {
      const size_t take = std::min<size_t>(run, 6);
      tokens.push_back(Token{16, static_cast<uint32_t>(take - 3)});
      run -= take;
    }
    for (; run > 0; run--) {
      tokens.push_back(Token{value, 0});
    }
  }
  std::vector<uint32_t> lengthCounts(kCodeLengthAlphabet, 0);
  for (const Token& t : tokens) {
    lengthCounts[static_cast<size_t>(t.symbol)]++;
  }
  const PrefixCode lengthCode = CodeOf(HuffmanLengths(lengthCounts, kMaxCodeLengthCodeLength));
  int stored = kCodeLengthAlphabet;
  while (
      stored > 4 &&
      lengthCode.lengths[static_cast<size_t>(kCodeLengthOrder[static_cast<size_t>(stored - 1)])] ==
          0) {
    stored--;
  }
  out.Put(0, 1);  // the long form
  out.Put(static_cast<uint32_t>(stored - 4), 4);
  for (int i = 0; i < stored; i++) {
    out.Put(lengthCode.lengths[static_cast<size_t>(kCodeLengthOrder[static_cast<size_t>(i)])], 3);
  }
  out.Put(0, 1);  // lengths for the whole alphabet
  static constexpr int kExtraBits[3] = {2, 3, 7};
  for (const Token& t : tokens) {
    lengthCode.Write(out, t.symbol);
    if (t.symbol >= 16) {
      out.Put(t.extra, kExtraBits[t.symbol - 16]);
    }
  }
  return CodeOf(std::move(lengths));
}

// A literal pixel, or a copy of `length` pixels from `distance` back.
struct Symbol {
  uint32_t value;     // the pixel, or the length
  uint32_t distance;  // 0 for a literal: else the distance code
};

// The pixels as literals and copies: at each place the longer of the runs
// equal to the pixels on the left and to those above, if it is kMinCopy
// long, but a literal where the next place starts a run longer by more
// than one. (Copies from farther back, found by hashing, made the saver's
// frames larger: their distances cost more than the literals they save.)
void FindCopies(const uint32_t* pixels, size_t count, size_t xsize, std::vector<Symbol>* symbols) {
  auto match = [&](size_t i, size_t from) {
    const size_t most = std::min<size_t>(kMaxCopy, count - i);
    size_t n = 0;
    while (n < most && pixels[from + n] == pixels[i + n]) {
      n++;
    }
    return n;
  };
  struct Found {
    size_t length = 0, distance = 0;
  };
  auto longest = [&](size_t i) {
    Found best;
    if (i >= 1) {
      best = Found{match(i, i - 1), 1};
    }
    if (i >= xsize && xsize > 1 && best.length < kMaxCopy) {
      const size_t n = match(i, i - xsize);
      if (n > best.length) {
        best = Found{n, xsize};
      }
    }
    return best;
  };
  for (size_t i = 0; i < count;) {
    Found best = longest(i);
    if (best.length >= kMinCopy && best.length < kMaxCopy && i + 1 < count &&
        longest(i + 1).length > best.length + 1) {
      best.length = 0;
    }
    if (best.length >= kMinCopy) {
      symbols->push_back(Symbol{static_cast<uint32_t>(best.length),
                                best.distance == xsize ? kAboveCode : kLeftCode});
      i += best.length;
    } else {
      symbols->push_back(Symbol{pixels[i], 0});
      i++;
    }
  }
}

// One coded image of `xsize` pixels a row: no colour cache, one group of
// prefix codes (the main image says so; a transform's data does not).
void WriteImage(BitWriter& out, const uint32_t* pixels, size_t count, size_t xsize, bool main) {
  std::vector<Symbol> symbols;
  FindCopies(pixels, count, xsize, &symbols);
  std::vector<uint32_t> green(kGreenAlphabet, 0), red(kLiterals, 0), blue(kLiterals, 0),
      alpha(kLiterals, 0), distance(kDistanceAlphabet, 0);
  for (const Symbol& s : symbols) {
    if (s.distance == 0) {
      green[(s.value >> 8) & 0xFF]++;
      red[(s.value >> 16) & 0xFF]++;
      blue[s.value & 0xFF]++;
      alpha[s.value >> 24]++;
    } else {
      green[static_cast<size_t>(kLiterals + PrefixOf(s.value).symbol)]++;
      distance[static_cast<size_t>(PrefixOf(s.distance).symbol)]++;
    }
  }
  out.Put(0, 1);  // no colour cache
  if (main) {
    out.Put(0, 1);  // one group of codes for the whole image
  }
  const PrefixCode greenCode = WriteCode(out, green);
  const PrefixCode redCode = WriteCode(out, red);
  const PrefixCode blueCode = WriteCode(out, blue);
  const PrefixCode alphaCode = WriteCode(out, alpha);
  const PrefixCode distanceCode = WriteCode(out, distance);
  for (const Symbol& s : symbols) {
    if (s.distance == 0) {
      greenCode.Write(out, static_cast<int>((s.value >> 8) & 0xFF));
      redCode.Write(out, static_cast<int>((s.value >> 16) & 0xFF));
      blueCode.Write(out, static_cast<int>(s.value & 0xFF));
      alphaCode.Write(out, static_cast<int>(s.value >> 24));
      continue;
    }
    const Prefix length = PrefixOf(s.value);
    greenCode.Write(out, kLiterals + length.symbol);
    out.Put(length.extra, length.extraBits);
    const Prefix far = PrefixOf(s.distance);
    distanceCode.Write(out, far.symbol);
    out.Put(far.extra, far.extraBits);
  }
}

// Whether the 8 pixels at `p` are all `colour` (a loop the compiler makes
// one vector compare of).
bool EightAre(const uint32_t* p, uint32_t colour) {
  uint32_t differ = 0;
  for (int k = 0; k < 8; k++) {
    differ |= p[k] ^ colour;
  }
  return differ == 0;
}

// The picture's colours, in increasing order, if there are at most 256.
bool ColoursOf(const uint32_t* argb, size_t count, std::vector<uint32_t>* colours) {
  constexpr size_t kSlots = 1024;  // a power of two, well above 256
  std::array<uint32_t, kSlots> keys{};
  std::array<bool, kSlots> taken{};
  uint32_t last = argb[0] + 1;  // not the first pixel's
  for (size_t i = 0; i < count; i++) {
    while (i + 8 <= count && EightAre(argb + i, last)) {
      i += 8;
    }
    if (i == count) {
      break;
    }
    const uint32_t c = argb[i];
    if (c == last) {
      continue;
    }
    last = c;
    size_t slot = (c * 0x1E35A7BDu) >> 22;
    while (taken[slot] && keys[slot] != c) {
      slot = (slot + 1) & (kSlots - 1);
    }
    if (!taken[slot]) {
      if (colours->size() == 256) {
        return false;
      }
      taken[slot] = true;
      keys[slot] = c;
      colours->push_back(c);
    }
  }
  std::sort(colours->begin(), colours->end());
  return true;
}

void PutLittleEndian(std::vector<uint8_t>* out, uint32_t value) {
  for (int i = 0; i < 4; i++) {
    out->push_back(static_cast<uint8_t>(value >> (8 * i)));
  }
}

}  // namespace

bool EncodeWebpOfFewColours(const uint32_t* argb, int32_t width, int32_t height,
                            std::vector<uint8_t>* out) {
  const auto w = static_cast<size_t>(width);
  const auto h = static_cast<size_t>(height);
  std::vector<uint32_t> colours;
  if (!ColoursOf(argb, w * h, &colours)) {
    return false;
  }
  // Each pixel as its colour's index, 8 >> bits bits of a packed pixel's
  // green, 1 << bits pixels to a packed pixel.
  const int bits = colours.size() > 16 ? 0 : colours.size() > 4 ? 1 : colours.size() > 2 ? 2 : 3;
  const size_t packedWidth = (w + (size_t{1} << bits) - 1) >> bits;
  const int indexBits = 8 >> bits;
  std::vector<uint32_t> packed(packedWidth * h, 0);
  {
    const size_t perPacked = size_t{1} << bits;
    uint32_t last = colours[0];
    uint32_t lastIndex = 0;
    uint32_t lastPacked = 0;  // a packed pixel of lastIndex only
    for (size_t y = 0; y < h; y++) {
      const uint32_t* row = argb + y * w;
      uint32_t* into = packed.data() + y * packedWidth;
      for (size_t x = 0; x < w; x++) {
        // Eight pixels of the last colour fill whole packed pixels.
        while ((x & 7) == 0 && x + 8 <= w && EightAre(row + x, last)) {
          std::fill_n(into + (x >> bits), 8 >> bits, lastPacked);
          x += 8;
        }
        if (x == w) {
          break;
        }
        if (row[x] != last) {
          last = row[x];
          lastIndex = static_cast<uint32_t>(std::lower_bound(colours.begin(), colours.end(), last) -
                                            colours.begin());
          lastPacked = 0;
          for (size_t k = 0; k < perPacked; k++) {
            lastPacked |= lastIndex << (8 + k * static_cast<size_t>(indexBits));
          }
        }
        into[x >> bits] |= lastIndex << (8 + (x & (perPacked - 1)) * indexBits);
      }
    }
  }
  // The palette is stored as each colour's difference from the one before,
  // channel by channel.
  std::vector<uint32_t> deltas(colours.size());
  for (size_t i = 0; i < colours.size(); i++) {
    const uint32_t before = i == 0 ? 0 : colours[i - 1];
    uint32_t d = 0;
    for (int shift = 0; shift < 32; shift += 8) {
      d |= ((((colours[i] >> shift) & 0xFF) - ((before >> shift) & 0xFF)) & 0xFF) << shift;
    }
    deltas[i] = d;
  }

  std::vector<uint8_t> stream;
  BitWriter bitsOut(&stream);
  stream.push_back(0x2F);  // the lossless signature
  bitsOut.Put(static_cast<uint32_t>(width - 1), 14);
  bitsOut.Put(static_cast<uint32_t>(height - 1), 14);
  bitsOut.Put(1, 1);  // alpha is used
  bitsOut.Put(0, 3);  // version 0
  bitsOut.Put(1, 1);  // a transform:
  bitsOut.Put(3, 2);  // colour indexing
  bitsOut.Put(static_cast<uint32_t>(colours.size() - 1), 8);
  WriteImage(bitsOut, deltas.data(), deltas.size(), deltas.size(), false);
  bitsOut.Put(0, 1);  // no more transforms
  WriteImage(bitsOut, packed.data(), packed.size(), packedWidth, true);
  bitsOut.Flush();

  const auto chunk = static_cast<uint32_t>(stream.size());
  const uint32_t padded = chunk + (chunk & 1);
  out->reserve(out->size() + 20 + padded);
  out->insert(out->end(), {'R', 'I', 'F', 'F'});
  PutLittleEndian(out, 4 + 8 + padded);
  out->insert(out->end(), {'W', 'E', 'B', 'P', 'V', 'P', '8', 'L'});
  PutLittleEndian(out, chunk);
  out->insert(out->end(), stream.begin(), stream.end());
  if ((chunk & 1) != 0) {
    out->push_back(0);
  }
  return true;
}

}  // namespace bf
