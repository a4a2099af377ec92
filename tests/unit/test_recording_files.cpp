// Recordings as files: the same whatever the number of workers, decoded
// back to what the display showed, and ending where the saver did.
#include <fcntl.h>
#include <gif_lib.h>
#include <gtest/gtest.h>
#include <unistd.h>
#include <webp/demux.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include <algorithm>
#include <climits>
#include <cmath>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

#include "hardening_fixture.h"
#include "harness.h"
#include "platform/record/png_file.h"
#include "platform/record/recording.h"
#include "platform/virtual/input_script.h"
#include "program_fixture.h"
#include "recordings.h"

namespace bf {
namespace {

using RecordingFiles = test::ProgramTest;

using namespace test;

TEST_F(RecordingFiles, TheSameBytesWhateverTheNumberOfWorkers) {
  for (const char* kind : {"webp", "mp4", "gif"}) {
    std::string first;
    // Workers, and budgets: one that lets a single frame encode at a time
    // (one worker), one that lets two.
    for (const std::vector<std::string>& jobs : {std::vector<std::string>{"--jobs", "1"},
                                                 {"--jobs", "3"},
                                                 {},
                                                 {"--memory", "1K"},
                                                 {"--memory", "12M", "--jobs", "8"}}) {
      const std::string path = Path(std::string("r.") + kind);
      std::vector<std::string> args = {"--size", "320x240", "--seconds", "3", "--record", path};
      args.insert(args.end(), jobs.begin(), jobs.end());
      args.push_back("/S");
      ASSERT_EQ(Run(args), 18) << err_.str();
      const std::string bytes = Read(path);
      ASSERT_GT(bytes.size(), 1000u) << kind;
      if (first.empty()) {
        first = bytes;
      }
      EXPECT_TRUE(bytes == first) << kind << " with " << (jobs.empty() ? "the default" : jobs[0])
                                  << " " << (jobs.empty() ? "" : jobs[1]);
    }
  }
}

TEST_F(RecordingFiles, AWebpDecodesToEveryFrameTheDisplayShowed) {
  const Watched watched = Watch(160, 120, 3000);
  EXPECT_EQ(watched.damageMisses, 0) << "of " << watched.peeks << " peeks";
  ASSERT_EQ(Run({"--size", "160x120", "--seconds", "3", "--record", Path("r.webp"), "/S"}), 18);
  const DecodedWebp webp = DecodeWebp(Read(Path("r.webp")));
  EXPECT_EQ(webp.width, 160);
  EXPECT_EQ(webp.height, 120);
  // The frames the display showed, those equal to the one before merged.
  std::vector<size_t> distinct;
  for (size_t i = 0; i < watched.frames.size(); i++) {
    if (i == 0 || std::memcmp(watched.frames[i]->Pixels(), watched.frames[i - 1]->Pixels(),
                              160 * 120 * 4) != 0) {
      distinct.push_back(i);
    }
  }
  ASSERT_EQ(webp.frames.size(), distinct.size());
  ASSERT_GT(distinct.size(), 30u);
  for (size_t k = 0; k < distinct.size(); k++) {
    const Bitmap& shown = *watched.frames[distinct[k]];
    ASSERT_EQ(std::memcmp(webp.frames[k].data(), shown.Pixels(), 160 * 120 * 4), 0)
        << "frame " << k;
    const uint64_t endMs =
        k + 1 < distinct.size()
            ? FrameStartMs(distinct[k + 1], 25)
            : std::max(FrameStartMs(watched.frames.size(), 25), 3000 - watched.startMs);
    EXPECT_EQ(webp.endsMs[k], static_cast<int>(endMs)) << "frame " << k;
  }
}

TEST_F(RecordingFiles, AnMp4DecodesToTheDisplaysFramesWithinTheCodecsError) {
  // An odd size: the video is padded by a column and a row.
  const Watched watched = Watch(161, 121, 3000);
  ASSERT_EQ(Run({"--size", "161x121", "--seconds", "3", "--record", Path("r.mp4"), "/S"}), 18)
      << err_.str();
  const DecodedVideo video = DecodeVideo(Path("r.mp4"));
  EXPECT_EQ(video.codec, "h264");
  EXPECT_EQ(video.width, 162);
  EXPECT_EQ(video.height, 122);
  // A constant rate: every frame until the key.
  const uint64_t frames =
      std::max<uint64_t>(watched.frames.size(), (3000 - watched.startMs + 39) / 40);
  EXPECT_EQ(video.frames, static_cast<int>(frames));
  EXPECT_NEAR(video.seconds, static_cast<double>(frames) / 25, 1e-6);
  ASSERT_FALSE(watched.frames.empty());
  ASSERT_EQ(video.planes[0].size(), 162u * 122);
  ASSERT_EQ(video.planes[1].size(), 81u * 61);
  // The first frame as BT.709 at limited range should give it, the padding
  // repeating the last column and row, the colour of each 2 x 2 block its
  // mean.
  const Bitmap& shown = *watched.frames[0];
  auto rgb = [&](int x, int y, int shift) {
    return static_cast<double>((shown.At(std::min(x, 160), std::min(y, 120)) >> shift) & 0xFF);
  };
  auto luma = [](double r, double g, double b) { return 0.2126 * r + 0.7152 * g + 0.0722 * b; };
  std::vector<double> expected[3];
  for (int y = 0; y < 122; y++) {
    for (int x = 0; x < 162; x++) {
      expected[0].push_back(16 + 219 * luma(rgb(x, y, 16), rgb(x, y, 8), rgb(x, y, 0)) / 255);
    }
  }
  for (int y = 0; y < 122; y += 2) {
    for (int x = 0; x < 162; x += 2) {
      double r = 0, g = 0, b = 0;
      for (int k = 0; k < 4; k++) {
        r += rgb(x + k % 2, y + k / 2, 16) / 4;
        g += rgb(x + k % 2, y + k / 2, 8) / 4;
        b += rgb(x + k % 2, y + k / 2, 0) / 4;
      }
      expected[1].push_back(128 + 224 * (b - luma(r, g, b)) / 1.8556 / 255);
      expected[2].push_back(128 + 224 * (r - luma(r, g, b)) / 1.5748 / 255);
    }
  }
  for (int p = 0; p < 3; p++) {
    EXPECT_GT(Psnr(video.planes[p], expected[p]), 36.0) << "plane " << p;
  }
}

TEST_F(RecordingFiles, AGifDecodesToTheDisplaysFramesInItsPalette) {
  const Watched watched = Watch(160, 120, 3000);
  ASSERT_EQ(Run({"--size", "160x120", "--seconds", "3", "--record", Path("r.gif"), "/S"}), 18)
      << err_.str();
  const DecodedGif gif = DecodeGif(Read(Path("r.gif")));
  EXPECT_EQ(gif.width, 160);
  EXPECT_EQ(gif.height, 120);
  EXPECT_TRUE(gif.loops);
  ASSERT_EQ(gif.palette.size(), 256u);
  // The frames the display showed, those equal to the one before merged,
  // each lasting until the next as the recording's clock says in
  // hundredths of a second.
  std::vector<size_t> distinct;
  for (size_t i = 0; i < watched.frames.size(); i++) {
    if (i == 0 || std::memcmp(watched.frames[i]->Pixels(), watched.frames[i - 1]->Pixels(),
                              160 * 120 * 4) != 0) {
      distinct.push_back(i);
    }
  }
  ASSERT_EQ(gif.frames.size(), distinct.size());
  ASSERT_GT(distinct.size(), 30u);
  int total = 0;
  NearestError nearest(gif.palette);
  for (size_t k = 0; k < distinct.size(); k++) {
    // Every pixel is the palette's nearest colour to what the display
    // showed (the built-in desktop has fewer colours than the palette, so
    // that is the colour itself).
    const Bitmap& shown = *watched.frames[distinct[k]];
    int worst = 0;
    for (int i = 0; i < 160 * 120; i++) {
      const uint32_t want = shown.Pixels()[i] & 0xFFFFFF;
      worst = std::max(worst, SquaredError(gif.frames[k][i], want) - nearest(want));
    }
    EXPECT_EQ(worst, 0) << "frame " << k;
    EXPECT_EQ(std::memcmp(gif.frames[k].data(), shown.Pixels(), 160 * 120 * 4), 0) << "frame " << k;
    total += gif.delays[k];
    const uint64_t endMs =
        k + 1 < distinct.size()
            ? FrameStartMs(distinct[k + 1], 25)
            : std::max(FrameStartMs(watched.frames.size(), 25), 3000 - watched.startMs);
    EXPECT_EQ(total, static_cast<int>((endMs + 5) / 10)) << "frame " << k;
  }
}

TEST_F(RecordingFiles, AFastGifKeepsItsDelaysWherePlayersShowThem) {
  // At 100 frames a second of a machine that changes the screen every 5 ms,
  // delays of 1/100 s would be shown as 1/10 s.
  for (const char* name : {"r.gif", "r.webp"}) {
    ASSERT_EQ(Run({"--size", "160x120", "--seconds", "2", "--fps", "200", "--record-rate", "100",
                   "--record", Path(name), "/S"}),
              18)
        << err_.str();
  }
  const DecodedGif gif = DecodeGif(Read(Path("r.gif")));
  const DecodedWebp webp = DecodeWebp(Read(Path("r.webp")));
  ASSERT_GT(gif.frames.size(), 20u);
  ASSERT_FALSE(webp.endsMs.empty());
  EXPECT_LT(gif.frames.size(), webp.frames.size()) << "changes closer than 2/100 s go together";
  int total = 0;
  for (size_t k = 0; k < gif.delays.size(); k++) {
    EXPECT_GE(gif.delays[k], 2) << "frame " << k;
    total += gif.delays[k];
  }
  // The last changes may show for up to 2/100 s past the end.
  EXPECT_GE(total, (webp.endsMs.back() + 5) / 10);
  EXPECT_LE(total, (webp.endsMs.back() + 5) / 10 + 2);
  EXPECT_TRUE(gif.frames.back() == webp.frames.back()) << "the last frame is the screen's last";
}

TEST_F(RecordingFiles, AGifOfAPictureOfManyColoursStaysNearIt) {
  // A picture of 65536 colours: the palette's 255 must stand for them.
  auto picture = Bitmap::Create(256, 256, 0);
  for (int y = 0; y < 256; y++) {
    for (int x = 0; x < 256; x++) {
      picture->Pixels()[y * 256 + x] = static_cast<uint32_t>(x) << 16 | y << 8 | ((x + y) & 255);
    }
  }
  std::string error;
  ASSERT_TRUE(WritePng(*picture, Path("many.png"), &error)) << error;
  for (const char* name : {"r.gif", "r.webp"}) {
    ASSERT_EQ(Run({"--desktop", Path("many.png"), "--seconds", "2", "--record", Path(name), "/S"}),
              18)
        << err_.str();
  }
  // The lossless WebP has the same frames.
  const DecodedGif gif = DecodeGif(Read(Path("r.gif")));
  const DecodedWebp webp = DecodeWebp(Read(Path("r.webp")));
  ASSERT_EQ(gif.frames.size(), webp.frames.size());
  ASSERT_GT(gif.frames.size(), 10u);
  // Each pixel shows as the nearest colour of the recording's palette, or
  // of a frame's own where that did better: no worse, in all, than the
  // recording's palette alone.
  NearestError nearestError(gif.palette);
  for (size_t k = 0; k < gif.frames.size(); k++) {
    double squared = 0, nearest = 0;
    for (int i = 0; i < 256 * 256; i++) {
      const uint32_t want = webp.frames[k][i];
      squared += SquaredError(gif.frames[k][i], want);
      nearest += nearestError(want);
    }
    EXPECT_LE(squared, nearest * 1.01) << "frame " << k;
    const double psnr = 10 * std::log10(255.0 * 255.0 / (squared / 3 / (256 * 256)));
    EXPECT_GT(psnr, 30.0) << "frame " << k;
  }
}

// Frames read from a bitmap the test paints.
class PictureSource : public FrameSource {
 public:
  explicit PictureSource(Bitmap& picture) : picture_(picture) {}
  void Read(const Rect& area, const Canvas& out) const override {
    for (int32_t y = 0; y < area.Height(); y++) {
      std::memcpy(out.Row(y), picture_.View().Row(area.top + y) + area.left,
                  static_cast<size_t>(area.Width()) * 4);
    }
  }

 private:
  Bitmap& picture_;
};

TEST_F(RecordingFiles, AGifFrameOfNewColoursGetsAPaletteOfItsOwn) {
  // A grey screen, then a square of 1024 colours the grey's palette lacks.
  auto screen = Bitmap::Create(64, 64, 0x808080);
  const PictureSource source(*screen);
  std::string error;
  auto recording = Recording::Open(Path("own"), 64, 64, RecordingOptions{25, 1, "gif", 0}, &error);
  ASSERT_TRUE(recording) << error;
  ASSERT_TRUE(recording->AddFrame(source, {}, &error)) << error;
  const Rect square{16, 16, 48, 48};
  for (int y = square.top; y < square.bottom; y++) {
    for (int x = square.left; x < square.right; x++) {
      screen->View().Row(y)[x] = static_cast<uint32_t>(x * 8 - 128) << 16 | (y * 8 - 128) << 8 | 40;
    }
  }
  ASSERT_TRUE(recording->AddFrame(source, std::span(&square, 1), &error)) << error;
  ASSERT_TRUE(recording->Finish(80, &error)) << error;
  ASSERT_TRUE(recording->Output().Commit(&error)) << error;
  EXPECT_EQ(recording->FramesInFile(), 2);
  const DecodedGif gif = DecodeGif(Read(Path("own")));
  ASSERT_EQ(gif.frames.size(), 2u);
  EXPECT_EQ(gif.delays, (std::vector<int>{4, 4}));
  double squared = 0, nearest = 0;
  NearestError nearestError(gif.palette);
  for (int y = 0; y < 64; y++) {
    for (int x = 0; x < 64; x++) {
      const uint32_t want = screen->View().Row(y)[x];
      squared += SquaredError(gif.frames[1][y * 64 + x], want);
      nearest += nearestError(want);
    }
  }
  const auto psnr = [](double sum) { return 10 * std::log10(255.0 * 255.0 / (sum / 3 / 4096)); };
  EXPECT_GT(psnr(squared), 35.0);
  EXPECT_LT(psnr(nearest), 25.0) << "the recording's palette alone would not do";
}

TEST_F(RecordingFiles, AnMp4FileHasItsIndexFirstAndAPipeIsFragmented) {
  ASSERT_EQ(Run({"--size", "160x120", "--seconds", "2", "--record", Path("r.mp4"), "/S"}), 18)
      << err_.str();
  const std::vector<std::string> file = TopBoxes(Read(Path("r.mp4")));
  ASSERT_GE(file.size(), 3u);
  EXPECT_EQ(file[0], "ftyp");
  EXPECT_EQ(file[1], "moov");
  EXPECT_EQ(std::count(file.begin(), file.end(), "mdat"), 1);
  EXPECT_EQ(std::count(file.begin(), file.end(), "moof"), 0);
  const int frames = DecodeVideo(Path("r.mp4")).frames;
  EXPECT_GT(frames, 40);

  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  auto got = ReadAll(fds[0]);
  ASSERT_EQ(Run({"--size", "160x120", "--seconds", "2", "--record",
                 "/dev/fd/" + std::to_string(fds[1]), "--record-format", "mp4", "/S"}),
            18)
      << err_.str();
  close(fds[1]);
  const std::string pipedBytes = got.get();
  const std::vector<std::string> piped = TopBoxes(pipedBytes);
  ASSERT_GE(piped.size(), 4u);
  EXPECT_EQ(piped[0], "ftyp");
  EXPECT_EQ(piped[1], "moov");
  EXPECT_EQ(piped[2], "moof") << "fragments after an empty index";
  EXPECT_EQ(piped[3], "mdat");
  EXPECT_EQ(std::count(piped.begin(), piped.end(), "moof"),
            std::count(piped.begin(), piped.end(), "mdat"));
  Write("piped.mp4", pipedBytes);
  EXPECT_EQ(DecodeVideo(Path("piped.mp4")).frames, frames) << "the same video either way";
}

TEST_F(RecordingFiles, AnMp4OnADescriptorIsLaidOutAsItsDescriptorAllows) {
  // The MP4 named by its file: the index first.
  const std::vector<std::string> common = {BF_VIRTUAL_PROGRAM, "--size", "160x120", "--seconds",
                                           "1"};
  std::vector<std::string> args = common;
  args.insert(args.end(), {"--record", Path("r.mp4"), "/S"});
  ASSERT_EQ(test::RunProgram(args, dir_).status, 18);
  const std::string reference = Read(Path("r.mp4"));
  const DecodedVideo video = DecodeVideo(Path("r.mp4"));
  ASSERT_GT(video.frames, 20);
  std::filesystem::create_symlink("/dev/stdout", Path("link.mp4"));
  const std::string file = Path("f.mp4");
  // Where the run's standard output (a file it may only write, as `>`
  // leaves it) or descriptor 3 is put instead.
  auto onto = [file](int fd, int flags) {
    return [file, fd, flags] {
      const int opened = open(file.c_str(), flags | O_CREAT, 0644);
      if (opened != fd) {
        dup2(opened, fd);
        close(opened);
      }
    };
  };
  const struct {
    const char* name;
    std::string record;
    std::function<void()> streams;  // nullptr: standard output only written
    const char* layout;             // "first", "last" (the index), "fragments"
  } cases[] = {
      {"/dev/stdout > f", "/dev/stdout", nullptr, "last"},
      {"/proc/self/fd/1 > f", "/proc/self/fd/1", nullptr, "last"},
      {"a link to /dev/stdout > f", Path("link.mp4"), nullptr, "last"},
      {"/dev/fd/3 3> f", "/dev/fd/3", onto(3, O_WRONLY | O_TRUNC), "last"},
      {"/dev/stdout 1<> f", "/dev/stdout", onto(1, O_RDWR), "first"},
      {"/dev/stdout >> f", "/dev/stdout", onto(1, O_WRONLY | O_APPEND), "fragments"},
  };
  for (const auto& c : cases) {
    std::filesystem::remove(file);
    args = common;
    args.insert(args.end(), {"--record", c.record, "--record-format", "mp4", "/S"});
    const test::ProgramResult r = test::RunProgram(args, dir_, {}, 120000, c.streams);
    EXPECT_EQ(r.status, 18) << c.name << ": " << r.err;
    EXPECT_EQ(r.err, "") << c.name;
    const std::string bytes = c.streams ? Read(file) : r.out;
    Write("got.mp4", bytes);
    const DecodedVideo got = DecodeVideo(Path("got.mp4"));
    EXPECT_EQ(got.frames, video.frames) << c.name << ": every frame decodes";
    EXPECT_EQ(got.planes[0], video.planes[0]) << c.name;
    const std::vector<std::string> boxes = TopBoxes(bytes);
    ASSERT_GE(boxes.size(), 3u) << c.name;
    EXPECT_EQ(boxes[0], "ftyp") << c.name;
    if (std::strcmp(c.layout, "first") == 0) {
      EXPECT_TRUE(bytes == reference) << c.name << ": as the file of that name";
    } else if (std::strcmp(c.layout, "last") == 0) {
      EXPECT_EQ(boxes.back(), "moov") << c.name;
      EXPECT_EQ(std::count(boxes.begin(), boxes.end(), "mdat"), 1) << c.name;
      EXPECT_EQ(std::count(boxes.begin(), boxes.end(), "moof"), 0) << c.name;
    } else {
      EXPECT_EQ(boxes[2], "moof") << c.name;
    }
  }
}

TEST_F(RecordingFiles, ARecordFormatWritesAPipeOfEveryKind) {
  const struct {
    const char* format;
    std::string magic;
    size_t at;
  } kinds[] = {
      {"webp", "WEBP", 8}, {"mp4", "ftyp", 4}, {"gif", "GIF89a", 0}, {"png", "\x89PNG", 0}};
  for (const auto& kind : kinds) {
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    auto got = ReadAll(fds[0]);
    const int status =
        Run({"--size", "160x120", "--seconds", "1", "--record", "/dev/fd/" + std::to_string(fds[1]),
             "--record-format", kind.format, "/S"});
    close(fds[1]);
    const std::string bytes = got.get();
    EXPECT_EQ(status, 18) << kind.format << ": " << err_.str();
    ASSERT_GT(bytes.size(), kind.at + kind.magic.size()) << kind.format;
    EXPECT_EQ(bytes.substr(kind.at, kind.magic.size()), kind.magic) << kind.format;
    // The same as a file of that name.
    const std::string named = Path(std::string("r.") + kind.format);
    ASSERT_EQ(Run({"--size", "160x120", "--seconds", "1", "--record", named, "/S"}), 18);
    if (std::string(kind.format) != "mp4") {  // a file's MP4 is not fragmented
      EXPECT_TRUE(Read(named) == bytes) << kind.format;
    }
  }
  // A name of no kind and no format: a bad option, named.
  EXPECT_EQ(Run({"--record", Path("r.avi"), "/S"}), 2);
  EXPECT_NE(err_.str().find("--record-format"), std::string::npos) << err_.str();
  EXPECT_EQ(Run({"--record", Path("r"), "--record-format", "avi", "/S"}), 2);
  EXPECT_NE(err_.str().find("webp, mp4, gif, png"), std::string::npos) << err_.str();
}

TEST_F(RecordingFiles, ARecordingEndsWhereTheSaverStopped) {
  // A one-button move ends the run at 2 s, long before the key at 12 s.
  const std::string script = "1.0 move 250 360\n2.0 move 250 300 lbutton\n";
  Write("in.txt", script);
  const Watched watched = Watch(640, 480, 12000, script);
  ASSERT_TRUE(watched.gone);
  const uint64_t frames = watched.frames.size();
  ASSERT_GT(frames, 40u);
  ASSERT_LT(frames, 60u);
  for (const char* name : {"r.webp", "r.mp4"}) {
    ASSERT_EQ(Run({"--input", Path("in.txt"), "--record", Path(name), "/S"}), 18) << err_.str();
  }
  const DecodedWebp webp = DecodeWebp(Read(Path("r.webp")));
  ASSERT_FALSE(webp.endsMs.empty());
  EXPECT_EQ(webp.endsMs.back(), static_cast<int>(FrameStartMs(frames, 25)));
  EXPECT_EQ(std::memcmp(webp.frames.back().data(), watched.frames.back()->Pixels(), 640 * 480 * 4),
            0)
      << "the last frame is the last the saver showed";
  const DecodedVideo video = DecodeVideo(Path("r.mp4"));
  EXPECT_EQ(video.frames, static_cast<int>(frames));
}

// A first SIGINT or SIGTERM ends a long run with its outputs finished: each
// kind of recording, the screenshot and the trace decode whole and hold
// what was recorded until the signal; the run said so on one line, and
// died of that signal. The signal comes once the run is under way (its
// trace has grown), while the encoders' threads are at work.
TEST_F(RecordingFiles, AnInterruptedRunFinishesEveryOutputWhole) {
  // How a finished run's trace ends: the saver's window and its objects go.
  ASSERT_EQ(Run({"--size", "160x120", "--seconds", "0.2", "--trace", Path("ref.txt"), "/S"}), 18);
  const std::string reference = Read(Path("ref.txt"));
  const std::string tail = reference.substr(reference.rfind("DestroyWindow("));
  std::filesystem::remove(Path("ref.txt"));
  const struct {
    const char* kind;
    int signal;
  } cases[] = {{"webp", SIGINT}, {"mp4", SIGTERM}, {"gif", SIGINT}, {"png", SIGTERM}};
  for (const auto& c : cases) {
    const std::string name = std::string("r.") + c.kind;
    const pid_t pid = test::Spawn({BF_VIRTUAL_PROGRAM, "--size", "160x120", "--fps", "2000",
                                   "--seconds", "3600", "--jobs", "3", "--record", Path(name),
                                   "--trace", Path("t.txt"), "--screenshot", Path("s.png"), "/S"},
                                  Path("err.txt"));
    bool running = false;
    for (int i = 0; i < 2000 && !running; i++) {
      for (const auto& e : std::filesystem::directory_iterator(dir_)) {
        running = running || (e.path().filename().string().starts_with("t.txt.tmp") &&
                              e.file_size() > (4u << 20));
      }
      usleep(5000);
    }
    ASSERT_TRUE(running) << name;
    kill(pid, c.signal);
    EXPECT_EQ(test::WaitFor(pid), 128 + c.signal) << name;
    const std::string err = Read(Path("err.txt"));
    const std::string said = std::string("bubblefish-virtual: ") +
                             (c.signal == SIGINT ? "interrupted" : "terminated") + " at ";
    const std::string rest =
        " of 3600 virtual seconds: finishing the outputs with what was recorded (a second signal "
        "abandons them)\n";
    ASSERT_TRUE(err.starts_with(said) && err.ends_with(rest)) << err;
    const double seconds = std::stod(err.substr(said.size()));
    EXPECT_GT(seconds, 0.5) << name;
    EXPECT_EQ(Files(), (std::vector<std::string>{"err.txt", name, "s.png", "t.txt"}))
        << name << ": every output, no temporary";
    const std::string bytes = Read(Path(name));
    const double lengthMs = seconds * 1000;
    if (std::string(c.kind) == "webp") {
      EXPECT_TRUE(test::WholeRiff(bytes));
      const DecodedWebp webp = DecodeWebp(bytes);
      EXPECT_EQ(webp.width, 160);
      ASSERT_GT(webp.frames.size(), 1u);
      EXPECT_NEAR(webp.endsMs.back(), lengthMs, 100) << "it lasts until the signal";
    } else if (std::string(c.kind) == "mp4") {
      EXPECT_TRUE(test::WholeMp4(bytes));
      const DecodedVideo video = DecodeVideo(Path(name));
      EXPECT_EQ(video.codec, "h264");
      EXPECT_EQ(video.width, 160);
      EXPECT_NEAR(video.frames, lengthMs / 40, 3) << "a frame each 1/25 s until the signal";
      EXPECT_NEAR(video.seconds * 1000, lengthMs, 100);
    } else if (std::string(c.kind) == "gif") {
      const DecodedGif gif = DecodeGif(bytes);
      EXPECT_EQ(gif.width, 160);
      ASSERT_GT(gif.frames.size(), 1u);
      int delays = 0;
      for (int d : gif.delays) {
        delays += d;
      }
      EXPECT_NEAR(delays * 10, lengthMs, 100);
    }
    std::string error;
    for (const std::string& png : {std::string("s.png"), name}) {
      if (png.ends_with(".png")) {
        const std::unique_ptr<Bitmap> picture = ReadPng(Path(png), &error);
        ASSERT_TRUE(picture) << png << ": " << error;
        EXPECT_EQ(picture->Width(), 160);
      }
    }
    const std::string trace = Read(Path("t.txt"));
    EXPECT_TRUE(trace.ends_with(tail)) << name << ": the trace ends as a finished run's does";
    for (const std::string& file : Files()) {
      std::filesystem::remove(Path(file));
    }
  }
}

}  // namespace
}  // namespace bf
