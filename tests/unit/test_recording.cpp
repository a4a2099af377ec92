// The desktop picture loader, the input script, and recordings.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <png.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <sstream>

#include "harness.h"
#include "platform/record/png_file.h"
#include "platform/record/recording.h"
#include "platform/virtual/input_script.h"
#include "program_fixture.h"
#include "programs/virtual_runner.h"

namespace bf {
namespace {

namespace fs = std::filesystem;

// Encodes a PNG of any form, for the loader to read back.
std::vector<uint8_t> EncodePng(int width, int height, int colorType, int bitDepth,
                               const std::vector<std::vector<uint16_t>>& samples,
                               bool interlaced = false, const std::vector<png_color>& palette = {},
                               const std::vector<png_byte>& trans = {}) {
  // The test tables describe a picture as rows of plain sample values, and this turns them into
  // the bytes of a file, held in memory. The callback below appends each block that libpng hands
  // over, so the file grows in `out` without touching the disk.
  std::vector<uint8_t> out;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  png_set_write_fn(
      png, &out,
      [](png_structp p, png_bytep data, png_size_t n) {
        // A lambda passed as a C callback cannot capture, so it reaches `out` through the io
        // pointer given to png_set_write_fn.
        auto* v = static_cast<std::vector<uint8_t>*>(png_get_io_ptr(p));
        v->insert(v->end(), data, data + n);
      },
      nullptr);
  png_set_IHDR(png, info, width, height, bitDepth, colorType,
               interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  // The palette and its transparency have to be set before png_write_info, which writes the chunks
  // that precede the pixels. `trans` holds one alpha value for each palette entry from the first
  // on; the null last argument means that no single grey or RGB value is marked as transparent.
  if (!palette.empty()) {
    png_set_PLTE(png, info, palette.data(), static_cast<int>(palette.size()));
  }
  if (!trans.empty()) {
    png_set_tRNS(png, info, trans.data(), static_cast<int>(trans.size()), nullptr);
  }
  png_write_info(png, info);
  // The rows below hold the low byte of a 16-bit sample first, while PNG stores the high byte
  // first, so libpng has to swap them: 0x8000 is 00 80 in the row and 80 00 in the file.
  if (bitDepth == 16) {
    png_set_swap(png);  // rows below are in host order
  }
  // Each row: the samples packed at bitDepth.
  std::vector<std::vector<png_byte>> rows;
  for (const auto& row : samples) {
    // The size is rounded up to whole bytes: two 1-bit samples take (2 + 7) / 8 = 1 byte. The
    // bytes start at zero because the packing below ORs samples into them.
    std::vector<png_byte> bytes((row.size() * bitDepth + 7) / 8, 0);
    for (size_t i = 0; i < row.size(); i++) {
      if (bitDepth == 16) {
        bytes[2 * i] = static_cast<png_byte>(row[i] & 0xFF);
        bytes[2 * i + 1] = static_cast<png_byte>(row[i] >> 8);
      } else {
        const size_t bit = i * bitDepth;
        // Samples fill a byte from its high bits down. For the 4-bit samples 15 and 5 the shifts
        // are 8 - 4 - 0 = 4 and 8 - 4 - 4 = 0, which gives 0xF0 | 0x05 = 0xF5. This works for
        // depths of 1, 2, 4 and 8, where no sample straddles two bytes.
        bytes[bit / 8] |= static_cast<png_byte>(row[i] << (8 - bitDepth - bit % 8));
      }
    }
    rows.push_back(bytes);
  }
  std::vector<png_bytep> pointers;
  for (auto& r : rows)
    pointers.push_back(r.data());
  // png_write_image makes the passes of an interlaced picture itself, so the rows are given whole
  // and once in either case.
  png_write_image(png, pointers.data());
  png_write_end(png, info);
  png_destroy_write_struct(&png, &info);
  return out;
}

// The name given here is what the loader puts in front of its errors; the tests below look for
// "pic.png: ".
std::unique_ptr<Bitmap> Decode(const std::vector<uint8_t>& bytes, std::string* error) {
  return DecodePng(bytes.data(), bytes.size(), "pic.png", error);
}

TEST(DesktopPicture, EveryFormOfPngReadsTheSamePixels) {
  // The pixels are 0xRRGGBB after reduction to 8 bits a channel and blending onto black. A 16-bit
  // sample gives its high byte (0x8000 becomes 0x80), a 4-bit grey is stretched to the full range
  // (5 * 255 / 15 = 85 = 0x55), and white at alpha 128 gives 255 * 128 / 255 = 128 = 0x80. An
  // alpha of 0 gives black whatever the colour, for RGBA, grey with alpha and a palette entry
  // alike.
  const struct {
    const char* name;
    std::vector<uint8_t> png;
    std::vector<uint32_t> pixels;  // 2 × 1
  } cases[] = {
      {"rgb8",
       EncodePng(2, 1, PNG_COLOR_TYPE_RGB, 8, {{255, 0, 0, 10, 20, 30}}),
       {0xFF0000, 0x0A141E}},
      {"rgb16",
       EncodePng(2, 1, PNG_COLOR_TYPE_RGB, 16, {{0xFFFF, 0x8000, 0, 0x0101, 0, 0xFF00}}),
       {0xFF8000, 0x0100FF}},
      {"rgba8 on black",
       EncodePng(2, 1, PNG_COLOR_TYPE_RGBA, 8, {{255, 255, 255, 128, 200, 100, 50, 0}}),
       {0x808080, 0x000000}},
      {"grey1", EncodePng(2, 1, PNG_COLOR_TYPE_GRAY, 1, {{1, 0}}), {0xFFFFFF, 0x000000}},
      {"grey4", EncodePng(2, 1, PNG_COLOR_TYPE_GRAY, 4, {{15, 5}}), {0xFFFFFF, 0x555555}},
      {"grey16",
       EncodePng(2, 1, PNG_COLOR_TYPE_GRAY, 16, {{0xFFFF, 0x4000}}),
       {0xFFFFFF, 0x404040}},
      {"grey+alpha",
       EncodePng(2, 1, PNG_COLOR_TYPE_GRAY_ALPHA, 8, {{200, 255, 200, 0}}),
       {0xC8C8C8, 0x000000}},
      {"palette4 with tRNS",
       EncodePng(2, 1, PNG_COLOR_TYPE_PALETTE, 4, {{0, 1}}, false, {{1, 2, 3}, {250, 250, 250}},
                 {255, 0}),
       {0x010203, 0x000000}},
      {"interlaced",
       EncodePng(2, 1, PNG_COLOR_TYPE_RGB, 8, {{1, 2, 3, 4, 5, 6}}, true),
       {0x010203, 0x040506}},
  };
  for (const auto& c : cases) {
    std::string error;
    auto bitmap = Decode(c.png, &error);
    // The checks that follow dereference the bitmap and read both pixels, so a failed load or a
    // wrong size has to stop the test here.
    ASSERT_TRUE(bitmap) << c.name << ": " << error;
    ASSERT_EQ(bitmap->Width(), 2);
    ASSERT_EQ(bitmap->Height(), 1);
    EXPECT_EQ(bitmap->At(0, 0), c.pixels[0]) << c.name;
    EXPECT_EQ(bitmap->At(1, 0), c.pixels[1]) << c.name;
  }
}

TEST(DesktopPicture, TooLargeIsRefusedWithTheReason) {
  // A 40000 × 1 picture: refused from its header, before its pixels.
  std::vector<std::vector<uint16_t>> row(1, std::vector<uint16_t>(40000, 0));
  std::string error;
  EXPECT_FALSE(Decode(EncodePng(40000, 1, PNG_COLOR_TYPE_GRAY, 8, row), &error));
  EXPECT_EQ(error,
            "pic.png: the picture is 40000x1 pixels; a screen can be at most 32767 "
            "pixels either way");
}

TEST(DesktopPicture, DamagedFilesGiveAClearErrorNeverACrash) {
  // Each row has 48 samples for 16 pixels of three channels. The values vary from pixel to pixel,
  // so that the file has some pixel data to damage.
  std::vector<std::vector<uint16_t>> samples(16, std::vector<uint16_t>(48));
  for (int y = 0; y < 16; y++)
    for (int x = 0; x < 48; x++)
      samples[y][x] = static_cast<uint16_t>((x * 7 + y * 13) & 0xFF);
  const std::vector<uint8_t> good = EncodePng(16, 16, PNG_COLOR_TYPE_RGB, 8, samples);
  std::string error;
  // The undamaged file has to load first; otherwise the refusals below would prove nothing about
  // the damage.
  ASSERT_TRUE(Decode(good, &error)) << error;

  int refused = 0;
  // Every truncation.
  for (size_t n = 0; n < good.size(); n++) {
    std::vector<uint8_t> cut(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(n));
    error.clear();
    EXPECT_FALSE(Decode(cut, &error)) << "cut to " << n;
    // Searching backwards from position 0 can match at position 0 alone, so rfind(prefix, 0) == 0
    // means "starts with". The same form is used throughout these tests.
    EXPECT_EQ(error.rfind("pic.png: ", 0), 0u) << error;
    refused++;
  }
  // Hundreds of flipped bits.
  std::mt19937 rng(5);
  // The generator has a fixed seed, so each run of the test damages the same bits and a failure
  // can be repeated.
  for (int i = 0; i < 400; i++) {
    std::vector<uint8_t> bad = good;
    bad[rng() % bad.size()] ^= static_cast<uint8_t>(1u << (rng() % 8));
    error.clear();
    // A flipped bit need not make the file unreadable, so a successful load is accepted here; what
    // is checked is that a refusal explains itself.
    if (!Decode(bad, &error)) {
      EXPECT_EQ(error.rfind("pic.png: ", 0), 0u) << error;
      // "pic.png: " is 9 characters long, so a longer message has a reason after the name.
      EXPECT_GT(error.size(), 9u);
      refused++;
    }
  }
  // The truncations alone account for exactly good.size() refusals, so this asks for at least one
  // more from the flipped bits.
  EXPECT_GT(refused, static_cast<int>(good.size()));
  error.clear();
  EXPECT_FALSE(Decode(std::vector<uint8_t>{'G', 'I', 'F', '8', '9', 'a', 0, 0, 0}, &error));
  EXPECT_EQ(error, "pic.png: not a PNG file");
  EXPECT_FALSE(ReadPng("/nonexistent/picture.png", &error));
  EXPECT_EQ(error, "/nonexistent/picture.png: No such file or directory");
}

// --- the input script ---

TEST(InputScript, ReadsEveryKindOfEvent) {
  // The script mixes in what the parser has to skip or fold: a comment line, an empty line, a
  // comment after an event, repeated spaces and a key name in capitals.
  const std::string text =
      "# a demonstration\n"
      "0.5 move 300 200\n"
      "\n"
      "1   move 280 200 lbutton+shift   # a sideways move\n"
      "1.25 move 10 -5 0x11\n"
      "2 key x\n"
      "2.5 keydown shift\n"
      "2.6 keyup SHIFT\n"
      "3 syskey alt\n"
      "3.5 syskey f10\n"
      "4 button rbutton down\n";
  std::vector<InputEvent> events;
  std::string error;
  ASSERT_TRUE(ParseInputScript(text, "s.txt", &events, &error)) << error;
  using K = InputEvent::Kind;
  // Nine script events give twelve here, because `key` and `syskey` each expand to a press and a
  // release at the same time. Seconds become milliseconds (1.25 is 1250), lbutton+shift is
  // MK_LBUTTON | MK_SHIFT = 1 | 4 = 5, a number such as 0x11 is taken as the flags themselves, and
  // the letter x becomes the key code 'X'.
  const struct {
    uint64_t at;
    K kind;
    int x, y;
    WPARAM flags, key;
  } expected[] = {
      {500, K::kMouseMove, 300, 200, 0, 0},   {1000, K::kMouseMove, 280, 200, 5, 0},
      {1250, K::kMouseMove, 10, -5, 0x11, 0}, {2000, K::kKeyDown, 0, 0, 0, 'X'},
      {2000, K::kKeyUp, 0, 0, 0, 'X'},        {2500, K::kKeyDown, 0, 0, 0, VK_SHIFT},
      {2600, K::kKeyUp, 0, 0, 0, VK_SHIFT},   {3000, K::kSysKeyDown, 0, 0, 0, VK_MENU},
      {3000, K::kSysKeyUp, 0, 0, 0, VK_MENU}, {3500, K::kSysKeyDown, 0, 0, 0, VK_F10},
      {3500, K::kSysKeyUp, 0, 0, 0, VK_F10},  {4000, K::kButtonDown, 0, 0, MK_RBUTTON, 0},
  };
  // The loop indexes `expected` by the number of events, so the two counts have to agree before it
  // starts.
  ASSERT_EQ(events.size(), std::size(expected));
  for (size_t i = 0; i < events.size(); i++) {
    EXPECT_EQ(events[i].atMs, expected[i].at) << i;
    EXPECT_EQ(events[i].kind, expected[i].kind) << i;
    EXPECT_EQ(events[i].x, expected[i].x) << i;
    EXPECT_EQ(events[i].y, expected[i].y) << i;
    EXPECT_EQ(events[i].flags, expected[i].flags) << i;
    EXPECT_EQ(events[i].key, expected[i].key) << i;
  }
}

TEST(InputScript, ABadLineIsNamedWithWhatWasExpected) {
  // Each text is the start of the message, not the whole of it, so the rest of the wording may
  // change without breaking the test.
  const struct {
    const char* line;
    const char* expected;
  } cases[] = {
      {"move 1 2", "expected a time in seconds"},
      {"-1 move 1 2", "expected a time in seconds"},
      {"1", "expected an event after the time"},
      {"1 jump", "expected an event move, key"},
      {"1 move 1", "expected 'move X Y [BUTTONS]'"},
      {"1 move 1 40000", "expected 'move X Y [BUTTONS]'"},
      {"1 move 1 2 lbutton+feet", "expected buttons as"},
      {"1 key", "expected 'key KEY'"},
      {"1 key xy", "expected 'key KEY'"},
      {"1 syskey f13", "expected 'syskey KEY'"},
      {"1 button lbutton sideways", "expected 'button lbutton|rbutton|mbutton down|up'"},
  };
  for (const auto& c : cases) {
    std::vector<InputEvent> events;
    std::string error;
    EXPECT_FALSE(ParseInputScript(std::string("0 move 1 1\n# fine\n") + c.line + "\n", "in.txt",
                                  &events, &error))
        << c.line;
    EXPECT_EQ(error.rfind(std::string("in.txt:3: ") + c.expected, 0), 0u) << error;
    EXPECT_TRUE(events.empty()) << "nothing is taken from a bad script";
  }
}

TEST(InputScript, GarbageNeverCrashes) {
  std::mt19937 rng(9);
  // The alphabet is made of digits, separators and the letters of the script's own words, so that
  // random text sometimes gets past the first checks of a line. The last two characters are a
  // control character and a byte outside ASCII.
  const std::string alphabet = "0123456789 .-+#\nmovekeyupdownsyskeybuttonlbuttonshiftx\t\x01\xff";
  int refused = 0;
  for (int i = 0; i < 400; i++) {
    std::string text;
    const int length = static_cast<int>(rng() % 80);
    for (int k = 0; k < length; k++)
      text += alphabet[rng() % alphabet.size()];
    std::vector<InputEvent> events;
    std::string error;
    // Some texts are valid, for instance an empty one, so acceptance is no failure.
    if (!ParseInputScript(text, "g", &events, &error)) {
      EXPECT_EQ(error.rfind("g:", 0), 0u);
      EXPECT_NE(error.find(": expected "), std::string::npos) << error;
      refused++;
    }
  }
  // At least 101 of the 400 texts have to be refused, which keeps the checks inside the loop from
  // being skipped unnoticed.
  EXPECT_GT(refused, 100);
}

// --- the runner's recordings ---

using Recordings = test::ProgramTest;

TEST_F(Recordings, AnAnimatedWebpTheSameTwice) {
  for (const char* name : {"a.webp", "b.webp"}) {
    // The two runs differ in nothing but the name of the output, so the comparison below shows
    // that neither the name nor the time of the run gets into the file.
    ASSERT_EQ(Run({"--size", "160x120", "--seconds", "2", "--record", Path(name), "/S"}), 18)
        << err_.str();
    EXPECT_EQ(err_.str(), "") << "no progress when standard error is not a terminal";
  }
  const std::string a = Read(Path("a.webp"));
  // A WebP is a RIFF container: "RIFF", four bytes of size, then "WEBP" at offset 8. The ANIM
  // chunk is what an animated one has and a still one lacks.
  EXPECT_EQ(a.substr(0, 4), "RIFF");
  EXPECT_EQ(a.substr(8, 4), "WEBP");
  EXPECT_NE(a.find("ANIM"), std::string::npos);
  EXPECT_GT(a.size(), 1000u);
  EXPECT_EQ(a, Read(Path("b.webp")));
  EXPECT_EQ(FileCount(), 2u) << "no temporary files left";
}

// Standard error made a terminal (a pseudo-terminal's other end) while a
// run goes on in this process.
class StderrOnATerminal {
 public:
  StderrOnATerminal() {
    // O_NOCTTY keeps the pseudo-terminal from becoming this process's controlling terminal. If
    // this step fails, saved_ stays -1, so Ok() is false and the destructor leaves standard error
    // alone.
    master_ = posix_openpt(O_RDWR | O_NOCTTY);
    if (master_ < 0 || grantpt(master_) != 0 || unlockpt(master_) != 0) {
      return;
    }
    const int terminal = open(ptsname(master_), O_RDWR | O_NOCTTY);
    // This copy of the original standard error is what the destructor puts back.
    saved_ = dup(2);
    if (terminal >= 0 && saved_ >= 0) {
      dup2(terminal, 2);
    }
    if (terminal >= 0) {
      // After dup2, descriptor 2 keeps the terminal open by itself, so this one is no longer
      // needed.
      close(terminal);
    }
  }
  ~StderrOnATerminal() {
    // Standard error is put back before the master end is closed; the other way round, descriptor
    // 2 would for a moment refer to a terminal whose other end is gone, and writes to it would
    // fail.
    if (saved_ >= 0) {
      dup2(saved_, 2);
      close(saved_);
    }
    if (master_ >= 0) {
      close(master_);
    }
  }
  bool Ok() const { return saved_ >= 0 && isatty(2) != 0; }

 private:
  // A descriptor of -1 means that there is nothing to restore or close.
  int master_ = -1;
  int saved_ = -1;
};

TEST_F(Recordings, AFinishedRunNamesEachOutputOnATerminal) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  // The run goes on in this process, so it can open the pipe's write end by its descriptor number.
  // Such a path has no extension to tell the kind of recording, hence --record-format below.
  const std::string pipe = "/dev/fd/" + std::to_string(fds[1]);
  std::string said, piped;
  {
    StderrOnATerminal terminal;
    ASSERT_TRUE(terminal.Ok());
    ASSERT_EQ(Run({"--size", "160x120", "--seconds", "0.5", "--record", Path("r.gif"),
                   "--screenshot", Path("s.png"), "--trace", Path("t.txt"), "/S"}),
              18);
    // err_ holds the messages of the latest run, so the first run's have to be copied before the
    // second starts.
    said = err_.str();
    // Nothing reads the pipe until this run has returned, so the recording has to fit in the
    // pipe's buffer; a much longer or larger one would block the run for good.
    ASSERT_EQ(Run({"--size", "160x120", "--seconds", "0.5", "--record", pipe, "--record-format",
                   "webp", "/S"}),
              18);
    piped = err_.str();
  }
  // The loop below ends when read returns 0, which happens once no write end is open. Left open,
  // this one would make it wait forever.
  close(fds[1]);
  std::string bytes;
  char buffer[65536];
  for (ssize_t n; (n = read(fds[0], buffer, sizeof buffer)) > 0;) {
    bytes.append(buffer, static_cast<size_t>(n));
  }
  close(fds[0]);
  // Repeats the size format of the messages, three significant digits of thousands of bytes: 12345
  // bytes give "12.3 KB".
  auto kb = [&](const std::string& name) {
    char text[32];
    std::snprintf(text, sizeof text, "%.3g KB", static_cast<double>(Read(Path(name)).size()) / 1e3);
    return std::string(text);
  };
  std::istringstream lines(said);
  std::string gif, png, trace, more;
  std::getline(lines, gif);
  std::getline(lines, png);
  std::getline(lines, trace);
  // There is one line for each output, in the order recording, screenshot, trace, and a fourth
  // line must not exist.
  EXPECT_FALSE(std::getline(lines, more)) << said;
  EXPECT_EQ(gif.rfind("bubblefish-virtual: wrote " + Path("r.gif") + " (" + kb("r.gif") + ", ", 0),
            0u)
      << gif;
  EXPECT_TRUE(gif.ends_with(" frames)")) << gif;
  // A screenshot is a single frame, so its line can be compared whole, with the singular "1
  // frame".
  EXPECT_EQ(png, "bubblefish-virtual: wrote " + Path("s.png") + " (" + kb("s.png") + ", 1 frame)");
  EXPECT_EQ(trace.rfind("bubblefish-virtual: wrote " + Path("t.txt") + " (", 0), 0u) << trace;
  EXPECT_EQ(trace.find("frame"), std::string::npos) << trace;
  // A pipe's size is not known: its frames are.
  EXPECT_GT(bytes.size(), 100u);
  EXPECT_EQ(piped.rfind("bubblefish-virtual: wrote " + pipe + " (", 0), 0u) << piped;
  // `piped` is the raw text and still has its newline, unlike the lines that getline split off
  // above.
  EXPECT_TRUE(piped.ends_with(" frames)\n")) << piped;
  EXPECT_EQ(piped.find("KB"), std::string::npos) << piped;
}

TEST_F(Recordings, AStillPngAndTheAboutRoad) {
  ASSERT_EQ(Run({"--size", "160x120", "--seconds", "1", "--record", Path("s.png"), "/S"}), 18);
  // The PNG signature has "PNG" after one leading byte.
  EXPECT_EQ(Read(Path("s.png")).substr(1, 3), "PNG");
  // No window ever shows: the recording is the screen as it stands.
  ASSERT_EQ(Run({"--size", "160x120", "--record", Path("about.webp")}), 0);
  EXPECT_EQ(Read(Path("about.webp")).substr(8, 4), "WEBP");
}

TEST_F(Recordings, BadInputsEndWithStatus2AndNoOutput) {
  Write("not.png", "GIF89a, not a PNG at all");
  Write("bad.txt", "0.5 move 10 10\n1 wiggle\n");
  const struct {
    std::vector<std::string> args;
    std::string message;
  } cases[] = {
      {{"--desktop", Path("missing.png")},
       "cannot use the desktop picture " + Path("missing.png") + ": No such file or directory"},
      {{"--desktop", Path("not.png")},
       "cannot use the desktop picture " + Path("not.png") + ": not a PNG file"},
      {{"--input", Path("bad.txt")}, Path("bad.txt") + ":2: expected an event move"},
      {{"--input", Path("none.txt")}, "cannot read the input script " + Path("none.txt")},
      {{"--record", Path("x.avi")}, "cannot record to " + Path("x.avi")},
      {{"--record", Path("x"), "--record-format", "avi"}, "--record-format: 'avi'"},
      {{"--record", Path("no/such/dir/x.webp")}, "cannot write " + Path("no/such/dir/x.webp")},
      {{"--record-rate", "0"}, "--record-rate: '0'"},
  };
  for (const auto& c : cases) {
    // Every option once: a case's own --record stands for the usual one.
    std::vector<std::string> args = {"--trace", Path("t.txt")};
    if (c.args[0] != "--record") {
      args.insert(args.end(), {"--record", Path("r.webp")});
    }
    args.insert(args.end(), c.args.begin(), c.args.end());
    args.push_back("/S");
    EXPECT_EQ(Run(args), 2) << c.message;
    const std::string message = err_.str();
    EXPECT_EQ(message.rfind("bubblefish-virtual: " + c.message, 0), 0u) << message;
    // One newline means one line: the error comes without a usage text or a second message.
    EXPECT_EQ(std::count(message.begin(), message.end(), '\n'), 1) << message;
    EXPECT_EQ(FileCount(), 2u) << "only the two inputs: " << c.message;
  }
}

TEST_F(Recordings, TheDesktopPictureSetsOrFillsTheScreen) {
  // 30 rows of 40 pixels, each pixel three samples of 255: a white picture of 40 x 30.
  std::vector<std::vector<uint16_t>> samples(30, std::vector<uint16_t>(40 * 3, 255));
  const std::vector<uint8_t> png = EncodePng(40, 30, PNG_COLOR_TYPE_RGB, 8, samples);
  Write("white.png", std::string(png.begin(), png.end()));
  ASSERT_EQ(
      Run({"--desktop", Path("white.png"), "--seconds", "0.3", "--trace", Path("t1.txt"), "/S"}),
      18);
  // GetSystemMetrics 0 and 1 are the screen's width and height. No --size is given, so the screen
  // takes the picture's 40 x 30.
  EXPECT_NE(Read(Path("t1.txt")).find("GetSystemMetrics(0) = 40\nGetSystemMetrics(1) = 30\n"),
            std::string::npos);
  ASSERT_EQ(Run({"--desktop", Path("white.png"), "--size", "90x70", "--seconds", "0.3",
                 "--screenshot", Path("s.png"), "/S"}),
            18);
  std::string error;
  auto shot = ReadPng(Path("s.png"), &error);
  ASSERT_TRUE(shot) << error;
  EXPECT_EQ(shot->Width(), 90);
  // Scaled to fill: tinted white out to both sides (clear of the fish, whose
  // image covers x 14 to 45, and of the bubbles waiting at the top left).
  EXPECT_EQ(shot->At(5, 30), 0x9B9BFFu);
  // This point and the next lie beyond the picture's own 40 x 30 pixels, so they have its tinted
  // white only if it was scaled up to the 90 x 70 screen.
  EXPECT_EQ(shot->At(85, 30), 0x9B9BFFu);
  EXPECT_EQ(shot->At(85, 66), 0x9B9BFFu);
}

TEST_F(Recordings, ScriptedInputTurnsTheFishAndAOneButtonMoveEndsTheRun) {
  Write("in.txt",
        "1.0 move 250 360   # the user pushes the fish to the left\n"
        "2.0 move 250 300 lbutton\n");
  ASSERT_EQ(Run({"--input", Path("in.txt"), "--seconds", "5", "--trace", Path("t.txt"), "/S"}), 18);
  const std::string trace = Read(Path("t.txt"));
  EXPECT_NE(trace.find("SetCursor(21) = 22"), std::string::npos) << "the left fish is set";
  // The arguments traced are the window, the message, wParam and lParam. 512 is WM_MOUSEMOVE, and
  // wParam 1 is MK_LBUTTON, the one button of the second move.
  EXPECT_NE(trace.find("MAINWNDPROC(14, 512, 1, "), std::string::npos);
  // 258 is WM_CHAR, which a typed key would have produced.
  EXPECT_EQ(trace.find("MAINWNDPROC(14, 258, "), std::string::npos) << "it ended before the key";
}

// The key messages of a script as a keyboard gives them: Alt, F10 and a key
// with Alt held are system keys, and the saver ends on the first system key's
// release (the closing 'z' is seen only when no earlier key ended the run).
TEST_F(Recordings, ScriptedKeysGiveTheMessagesOfAKeyboard) {
  // 256, 257 and 258 are WM_KEYDOWN, WM_KEYUP and WM_CHAR; 260, 261 and 262 are their system
  // forms. In lParam the low bits are the repeat count 1, bit 29 says that Alt is held, and bits
  // 30 and 31 mark a release: 536870913 is 0x20000001, 3221225473 is 0xC0000001 and 3758096385 is
  // 0xE0000001. Control is no system key, so that run goes on to the 'z' and ends at its WM_CHAR,
  // before the release.
  const struct {
    const char* script;
    std::vector<std::string> messages;  // message, wParam, lParam
  } cases[] = {
      {"1 key alt", {"260, 18, 1", "261, 18, 3758096385"}},
      {"1 key f10", {"260, 121, 1", "261, 121, 3221225473"}},
      {"1 keydown alt\n1.2 key x\n1.4 keyup alt",
       {"260, 18, 1", "260, 88, 536870913", "262, 120, 536870913", "261, 88, 3758096385"}},
      {"1 syskey x", {"260, 88, 536870913", "262, 120, 536870913", "261, 88, 3758096385"}},
      {"1 syskey f10", {"260, 121, 1", "261, 121, 3221225473"}},
      {"1 keydown control\n1.2 keyup control",
       {"256, 17, 1", "257, 17, 3221225473", "256, 90, 1", "258, 122, 1"}},
  };
  for (const auto& c : cases) {
    Write("in.txt", std::string(c.script) + "\n3 key z\n");
    ASSERT_EQ(Run({"--input", Path("in.txt"), "--seconds", "5", "--trace", Path("t.txt"), "/S"}),
              18)
        << c.script;
    std::istringstream trace(Read(Path("t.txt")));
    std::vector<std::string> messages;
    for (std::string line; std::getline(trace, line);) {
      const std::string call = "MAINWNDPROC(14, ";
      // The arguments lie between the call's prefix and ") = ": from "MAINWNDPROC(14, 260, 18, 1)
      // = 0" this takes "260, 18, 1".
      const size_t end = line.find(") = ");
      if (line.rfind(call, 0) == 0 && end != std::string::npos) {
        const std::string args = line.substr(call.size(), end - call.size());
        // stoi stops at the comma, so it yields the message number alone. The range then keeps the
        // keyboard messages and drops others, such as mouse moves.
        const int message = std::stoi(args);
        if (message >= 256 && message <= 262) {
          messages.push_back(args);
        }
      }
    }
    EXPECT_EQ(messages, c.messages) << c.script;
  }
}

TEST_F(Recordings, AHungUpRunLeavesNoFileBehind) {
  // A WebP with its workers busy, and a video with the encoder's threads. A
  // signal that ends a run but for a first SIGINT or SIGTERM (here SIGHUP,
  // as when the terminal goes) abandons what it was writing.
  for (const std::string name : {"long.webp", "long.mp4"}) {
    const std::string record = Path(name), trace = Path("long.txt");
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      const int devnull = open("/dev/null", O_WRONLY);
      dup2(devnull, 1);
      // 3600 virtual seconds are far more than the run gets through before the signal, so it is
      // still recording when SIGHUP comes.
      execl(BF_VIRTUAL_PROGRAM, BF_VIRTUAL_PROGRAM, "--seconds", "3600", "--jobs", "3", "--record",
            record.c_str(), "--trace", trace.c_str(), "/S", static_cast<char*>(nullptr));
      // Reached only if execl fails. _exit leaves without running the test program's own exit
      // handlers or flushing its copied buffers a second time in the child.
      _exit(127);
    }
    // Wait (bounded) until the run is well under way: its trace has grown.
    bool running = false;
    // At most 1000 waits of 10 ms, about 10 seconds. While the run goes on, the trace grows under
    // a temporary name that starts with "long.txt.tmp".
    for (int i = 0; i < 1000 && !running; i++) {
      for (const auto& e : fs::directory_iterator(dir_)) {
        if (e.path().filename().string().rfind("long.txt.tmp", 0) == 0 && e.file_size() > 100000) {
          running = true;
        }
      }
      usleep(10000);
    }
    ASSERT_TRUE(running) << name;
    kill(child, SIGHUP);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    // The process must have died of the signal itself; catching it and exiting with some status
    // would not pass.
    ASSERT_TRUE(WIFSIGNALED(status)) << name << ": status " << status;
    EXPECT_EQ(WTERMSIG(status), SIGHUP) << name;
    EXPECT_EQ(FileCount(), 0u) << name << ": no temporary and no truncated output";
  }
}

// A second signal while the first one's outputs are being finished abandons
// them: no temporary is left, and the process dies of the second. The
// recording goes to a pipe that is never read, so that finishing it waits
// until the second signal comes (a WebP is written whole at the end).
TEST_F(Recordings, ASecondSignalAbandonsTheOutputsBeingFinished) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  // The pipe is shrunk so that the recording does not fit in its buffer. At the default size a
  // small WebP could be written whole without a reader, and the run would finish before the second
  // signal.
  fcntl(fds[1], F_SETPIPE_SZ, 4096);
  const std::string trace = Path("t.txt"), err = Path("err.txt");
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // The parent keeps its own read end open without reading, so the child's writes block. With no
    // read end open anywhere they would fail instead of waiting.
    close(fds[0]);
    const int devnull = open("/dev/null", O_WRONLY);
    // The messages go to a file in the test's directory, so that the parent can watch for them;
    // this is why err.txt is in the final list of files.
    const int errors = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    dup2(devnull, 1);
    dup2(errors, 2);
    const std::string record = "/dev/fd/" + std::to_string(fds[1]);
    execl(BF_VIRTUAL_PROGRAM, BF_VIRTUAL_PROGRAM, "--size", "160x120", "--fps", "2000", "--seconds",
          "3600", "--record", record.c_str(), "--record-format", "webp", "--trace", trace.c_str(),
          "--screenshot", Path("s.png").c_str(), "/S", static_cast<char*>(nullptr));
    _exit(127);
  }
  close(fds[1]);
  auto waitFor = [&](const std::function<bool()>& ready) {
    for (int i = 0; i < 2000; i++) {
      if (ready()) {
        return true;
      }
      usleep(5000);
    }
    return false;
  };
  ASSERT_TRUE(waitFor([&] {
    for (const auto& e : fs::directory_iterator(dir_)) {
      if (e.path().filename().string().rfind("t.txt.tmp", 0) == 0 && e.file_size() > 1000000) {
        return true;
      }
    }
    return false;
  })) << "the run is under way";
  kill(child, SIGINT);
  // The second signal is sent only after the message about the first has appeared. Sent straight
  // after it, SIGTERM could arrive before SIGINT was handled, and the order would be lost.
  ASSERT_TRUE(waitFor([&] { return Read(err).find(" at ") != std::string::npos; }))
      << "the first signal is seen: " << Read(err);
  // It differs from the first signal, so the termination status below tells which of the two the
  // process died of.
  kill(child, SIGTERM);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  // Closed only once the child is gone; closed earlier, it would end the blocked write that the
  // test depends on.
  close(fds[0]);
  ASSERT_TRUE(WIFSIGNALED(status)) << "status " << status;
  EXPECT_EQ(WTERMSIG(status), SIGTERM);
  EXPECT_TRUE(Read(err).starts_with("bubblefish-virtual: interrupted at ")) << Read(err);
  EXPECT_EQ(Files(), std::vector<std::string>{"err.txt"}) << "no output and no temporary";
}

}  // namespace
}  // namespace bf
