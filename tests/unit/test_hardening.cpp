// bubblefish-virtual against what a careful user or an attacker would try:
// closed standard streams, outputs that lead back to standard output, output
// folders moved during the run, scripts out of order, screens larger than an
// encoder takes, names that would act on a terminal, and writes that fail,
// each failure with its reason.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pty.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "hardening_fixture.h"
#include "platform/record/png_file.h"
#include "platform/system/numbers.h"
#include "platform/virtual/input_script.h"

namespace bf {
namespace {

namespace fs = std::filesystem;
using test::Hardening;
using test::ProgramResult;
using test::Replace;
using test::RunProgram;
using test::Spawn;
using test::WaitFor;
using test::WholeMp4;
using test::WholeRiff;

// ---------------------------------------------------------------------------
// Standard streams.

TEST_F(Hardening, ClosedStandardStreamsTakeNoOutputsPlace) {
  auto closing = [](std::vector<int> fds) {
    return [fds] {
      for (int fd : fds) {
        close(fd);
      }
    };
  };
  auto onFull = [] {
    const int full = open("/dev/full", O_WRONLY);
    dup2(full, 1);
    close(full);
  };
  const std::string badFd =
      "bubblefish-virtual: cannot write the standard output: Bad file descriptor\n";
  const std::string full =
      "bubblefish-virtual: cannot write the standard output: No space left on device\n";
  const struct {
    const char* name;
    std::vector<std::string> args;
    std::function<void()> streams;
    int status;
    std::string err;
    std::vector<std::string> left;
  } cases[] = {
      {"a failure box, stdout closed",
       {"--seconds", "1", "--record", Path("c.webp"), "--fail", "CreateCompatibleBitmap", "/S"},
       closing({1}),
       2,
       badFd,
       {}},
      {"a failure box, stdout closed, PNG",
       {"--record", Path("c.png"), "--fail", "CreateCompatibleBitmap", "/S"},
       closing({1}),
       2,
       badFd,
       {}},
      {"the about box, stdout closed", {"--trace", Path("t.txt")}, closing({1}), 2, badFd, {}},
      {"the about box, stdout on /dev/full", {"--trace", Path("t.txt")}, onFull, 2, full, {}},
      {"a failure box, stdout on /dev/full",
       {"--screenshot", Path("s.png"), "--fail", "CreateCompatibleBitmap", "/S"},
       onFull,
       2,
       full,
       {}},
      {"--help, stdout closed", {"--help"}, closing({1}), 2, badFd, {}},
      {"a run that prints nothing, stdout closed",
       {"--seconds", "0.3", "--trace", Path("t.txt"), "/S"},
       closing({1}),
       18,
       "",
       {"t.txt"}},
      {"a run, stdin and stderr closed",
       {"--seconds", "0.3", "--trace", Path("t.txt"), "/S"},
       closing({0, 2}),
       18,
       "",
       {"t.txt"}},
  };
  ASSERT_EQ(Run({"--seconds", "0.3", "--trace", Path("t.txt"), "/S"}), 18);
  const std::string reference = Read(Path("t.txt"));
  fs::remove(Path("t.txt"));
  for (const auto& c : cases) {
    const ProgramResult r = RunReal(c.args, c.streams);
    EXPECT_EQ(r.status, c.status) << c.name << ": " << r.err;
    EXPECT_EQ(r.err, c.err) << c.name;
    EXPECT_EQ(Left(dir_), c.left) << c.name;
    if (!c.left.empty()) {
      EXPECT_EQ(Read(Path("t.txt")), reference) << c.name << ": the trace and nothing else";
    }
    for (const std::string& name : c.left) {
      fs::remove(Path(name));
    }
  }
}

TEST_F(Hardening, TheX11ProgramAlsoOpensItsStandardStreamsFirst) {
  const ProgramResult help = RunReal(
      {"--help"}, [] { close(1); }, BF_X11_PROGRAM);
  EXPECT_EQ(help.status, 2) << "a help that cannot be printed is an error";
  EXPECT_EQ(help.err, "bubblefish: cannot write the standard output: Bad file descriptor\n");
  // With its standard output and input closed, a failed display still says
  // why on standard error.
  const ProgramResult run = RunReal(
      {"/S"}, [] { close(0), close(1); }, BF_X11_PROGRAM);
  EXPECT_EQ(run.status, 255);
  EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
}

// ---------------------------------------------------------------------------
// Outputs that lead to standard output.

TEST_F(Hardening, OutputsThatLeadToStandardOutputWriteThroughIt) {
  ASSERT_EQ(Run({"--size", "64x48", "--seconds", "0.5", "--trace", Path("reference.txt"), "/S"}),
            18);
  const std::string reference = Read(Path("reference.txt"));
  fs::create_symlink("/dev/stdout", Path("s.webp"));
  fs::create_symlink("/dev//stdout", Path("l.mp4"));
  fs::create_symlink("/proc/self/fd/1", Path("fd.txt"));
  fs::create_symlink("s.webp", Path("twice.webp"));
  std::string lines;
  for (int i = 1; i <= 1000; i++) {
    lines += std::to_string(i) + "\n";
  }
  const struct {
    const char* name;
    std::string output;  // the option and its value
    std::string value;
    bool append;       // stdout opened to append (>>), else written after the header (>)
    const char* kind;  // what follows the lines: "trace", "webp", "mp4"
  } cases[] = {
      {"a link to /dev/stdout, appended", "--record", Path("s.webp"), true, "webp"},
      {"a link to a link to it", "--record", Path("twice.webp"), false, "webp"},
      {"/dev//stdout", "--trace", "/dev//stdout", true, "trace"},
      {"/dev/./stdout", "--trace", "/dev/./stdout", false, "trace"},
      {"a link to /proc/self/fd/1", "--trace", Path("fd.txt"), false, "trace"},
      {"an MP4 through a link, after a header", "--record", Path("l.mp4"), false, "mp4"},
      {"an MP4 through a link, appended", "--record", Path("l.mp4"), true, "mp4"},
      {"the very file stdout has open", "--trace", Path("log"), false, "trace"},
  };
  for (const auto& c : cases) {
    Write("log", lines);
    struct stat before {};
    ASSERT_EQ(stat(Path("log").c_str(), &before), 0);
    const std::string log = Path("log");
    const bool append = c.append;
    const ProgramResult r =
        RunReal({"--size", "64x48", "--seconds", "0.5", c.output, c.value, "/S"}, [log, append] {
          const int fd = open(log.c_str(), O_WRONLY | (append ? O_APPEND : 0));
          lseek(fd, 0, SEEK_END);
          dup2(fd, 1);
          close(fd);
        });
    EXPECT_EQ(r.status, 18) << c.name << ": " << r.err;
    struct stat after {};
    ASSERT_EQ(stat(Path("log").c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino) << c.name << ": the same file, not a new one";
    const std::string got = Read(Path("log"));
    ASSERT_EQ(got.substr(0, lines.size()), lines) << c.name << ": what stdout held stays";
    const std::string rest = got.substr(lines.size());
    if (std::strcmp(c.kind, "trace") == 0) {
      EXPECT_EQ(rest, reference) << c.name;
    } else if (std::strcmp(c.kind, "webp") == 0) {
      EXPECT_TRUE(WholeRiff(rest)) << c.name;
    } else {
      EXPECT_TRUE(WholeMp4(got, lines.size())) << c.name;
    }
    EXPECT_TRUE(fs::is_symlink(Path("s.webp")) && fs::is_symlink(Path("l.mp4")));
    for (const std::string& name : Left(dir_)) {
      EXPECT_EQ(name.find(".tmp"), std::string::npos) << c.name << ": " << name;
    }
  }
}

// ---------------------------------------------------------------------------
// Output folders that move during the run.

TEST_F(Hardening, AnOutputFolderMovedDuringTheRunGetsItsOutputs) {
  enum class Then { kFinish, kSignal, kAnotherFolderTakesItsName };
  const struct {
    const char* name;
    Then then;
    int status;
    std::vector<std::string> moved;  // what the moved folder holds at the end
  } cases[] = {
      {"the run finishes", Then::kFinish, 18, {"s.png", "x.webp"}},
      {"a signal ends it", Then::kSignal, 128 + SIGTERM, {}},
      {"another folder takes the old name",
       Then::kAnotherFolderTakesItsName,
       18,
       {"s.png", "x.webp"}},
  };
  for (const auto& c : cases) {
    fs::remove_all(Path("od"));
    fs::remove_all(Path("od2"));
    fs::remove(Path("fifo"));
    fs::create_directory(Path("od"));
    ASSERT_EQ(mkfifo(Path("fifo").c_str(), 0600), 0);
    // The trace goes into a FIFO read here: the run waits while it is full,
    // so the folder is moved while the outputs are open and unfinished
    // (the trace of the run is some MB; the FIFO and the buffer hold 128 KB).
    const pid_t pid =
        Spawn({BF_VIRTUAL_PROGRAM, "--size", "64x48", "--fps", "200", "--seconds", "3", "--trace",
               Path("fifo"), "--record", Path("od/x.webp"), "--screenshot", Path("od/s.png"), "/S"},
              Path("err.txt"));
    const int fifo = open(Path("fifo").c_str(), O_RDONLY);
    ASSERT_GE(fifo, 0);
    char buffer[65536];
    // The first bytes of the trace: the run has begun, every output open.
    ASSERT_GT(read(fifo, buffer, sizeof buffer), 0) << c.name;
    fs::rename(Path("od"), Path("od2"));
    if (c.then == Then::kAnotherFolderTakesItsName) {
      fs::create_directory(Path("od"));
    }
    if (c.then == Then::kSignal) {
      kill(pid, SIGTERM);
    }
    size_t traced = 0;
    for (ssize_t n; (n = read(fifo, buffer, sizeof buffer)) > 0;) {
      traced += static_cast<size_t>(n);
    }
    close(fifo);
    EXPECT_EQ(WaitFor(pid), c.status) << c.name << ": " << Read(Path("err.txt"));
    if (c.then != Then::kSignal) {
      EXPECT_GT(traced, size_t{1} << 20) << c.name << ": the run outlasted the move";
    }
    EXPECT_EQ(Left(Path("od2")), c.moved) << c.name;
    if (fs::exists(Path("od"))) {
      EXPECT_EQ(Left(Path("od")), std::vector<std::string>{}) << c.name;
    }
    if (!c.moved.empty()) {
      EXPECT_TRUE(WholeRiff(Read(Path("od2/x.webp")))) << c.name;
    }
  }
}

// ---------------------------------------------------------------------------
// Scripts out of order.

TEST(ScriptOrder, EventsComeInTimeOrderAndThoseOfOneTimeInTheScriptsOrder) {
  const struct {
    const char* script;
    std::vector<std::pair<uint64_t, int16_t>> events;  // time and x of each move
  } cases[] = {
      {"2 move 2 0\n1 move 1 0\n", {{1000, 1}, {2000, 2}}},
      {"3 move 1 0\n1 move 2 0\n3 move 3 0\n1 move 4 0\n2 move 5 0\n",
       {{1000, 2}, {1000, 4}, {2000, 5}, {3000, 1}, {3000, 3}}},
      {"1.5 move 9 0\n1.5 move 8 0\n1.5 move 7 0\n0 move 6 0\n",
       {{0, 6}, {1500, 9}, {1500, 8}, {1500, 7}}},
  };
  for (const auto& c : cases) {
    std::vector<InputEvent> events;
    std::string error;
    ASSERT_TRUE(ParseInputScript(c.script, "s.txt", &events, &error)) << error;
    std::vector<std::pair<uint64_t, int16_t>> got;
    for (const InputEvent& e : events) {
      got.emplace_back(e.atMs, e.x);
    }
    EXPECT_EQ(got, c.events) << c.script;
  }
}

// ---------------------------------------------------------------------------
// MP4 and WebP size limits.

TEST_F(Hardening, ScreensLargerThanAnEncoderTakesAreRefusedBeforeTheRun) {
  const struct {
    std::string size;
    std::string name;
    int status;
    std::string err;
  } cases[] = {
      {"16385x16", "a.mp4", 2,
       "cannot record to @a.mp4: an MP4 can be at most 16384 pixels either way, and the screen "
       "is 16385x16"},
      {"16x16385", "a.mp4", 2,
       "cannot record to @a.mp4: an MP4 can be at most 16384 pixels either way, and the screen "
       "is 16x16385"},
      {"16384x16", "a.webp", 2,
       "cannot record to @a.webp: a WebP can be at most 16383 pixels either way, and the screen "
       "is 16384x16"},
      {"16384x16", "a.mp4", 18, ""},
      {"16383x2", "a.mp4", 18, ""},  // padded to 16384
      {"16383x16", "a.webp", 18, ""},
  };
  for (const auto& c : cases) {
    const int status = Run({"--size", c.size, "--seconds", "0.1", "--record", Path(c.name), "/S"});
    EXPECT_EQ(status, c.status) << c.size << " " << c.name << ": " << err_.str();
    std::string err = c.err;
    if (!err.empty()) {
      err = "bubblefish-virtual: " + Replace(err, "@", dir_.string() + "/") + "\n";
    }
    EXPECT_EQ(err_.str(), err);
    EXPECT_EQ(fs::exists(Path(c.name)), c.status == 18) << c.size << " " << c.name;
    fs::remove(Path(c.name));
  }
}

// ---------------------------------------------------------------------------
// Every echoed name escaped.

TEST_F(Hardening, EveryEchoedNameIsEscaped) {
  const std::string raw = "a\nb\x1b[31m";
  const std::string shown = "a\\nb\\e[31m";
  fs::create_directory(Path("d"));
  const struct {
    std::vector<std::string> args;
    std::string err;
  } cases[] = {
      {{"--desktop", raw + ".png"},
       "cannot use the desktop picture " + shown + ".png: No such file or directory"},
      {{"--desktop", Path(raw + ".png")},
       "cannot use the desktop picture " + Path(shown + ".png") + ": No such file or directory"},
      {{"--record", raw + ".jpg"},
       "cannot record to " + shown +
           ".jpg: the name must end in .webp (animation), .mp4 (video), .gif (animation) or .png "
           "(still), or --record-format name one of them"},
      {{"--size", "16385x2", "--record", raw + ".mp4"},
       "cannot record to " + shown +
           ".mp4: an MP4 can be at most 16384 pixels either way, and the screen is 16385x2"},
      {{"--input", raw + ".txt"},
       "cannot read the input script " + shown + ".txt: No such file or directory"},
      {{"--trace", raw + "/t.txt"}, "cannot write " + shown + "/t.txt: No such file or directory"},
      {{"--screenshot", raw + "/s.png"},
       "cannot write " + shown + "/s.png: No such file or directory"},
      {{"--record", Path("d") + "/" + raw + "/r.webp"},
       "cannot write " + Path("d") + "/" + shown + "/r.webp: No such file or directory"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args = c.args;
    args.push_back("/S");
    EXPECT_EQ(Run(args), 2) << c.err;
    EXPECT_EQ(err_.str(), "bubblefish-virtual: " + c.err + "\n");
  }
}

// ---------------------------------------------------------------------------
// Write errors keep their reason.

TEST_F(Hardening, EveryFailedWriteSaysWhy) {
  fs::create_symlink("/dev/full", Path("full.mp4"));
  fs::create_symlink("/dev/full", Path("full.webp"));
  fs::create_symlink("/dev/full", Path("full.png"));
  fs::create_symlink("/dev/full", Path("full.txt"));
  const std::vector<std::string> kShort = {"--size", "64x48", "--seconds", "0.5"};
  const struct {
    std::string option;
    std::string name;
  } outputs[] = {
      {"--record", "full.mp4"},     {"--record", "full.webp"}, {"--record", "full.png"},
      {"--screenshot", "full.png"}, {"--trace", "full.txt"},
  };
  for (const auto& o : outputs) {
    std::vector<std::string> args = kShort;
    args.insert(args.end(), {o.option, Path(o.name), "/S"});
    const ProgramResult r = RunReal(args);
    EXPECT_EQ(r.status, 2) << o.name;
    EXPECT_EQ(r.err,
              "bubblefish-virtual: cannot write " + Path(o.name) + ": No space left on device\n")
        << o.option;
  }
  // A pipe whose reader has gone.
  for (const auto& o : outputs) {
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    close(fds[0]);
    const std::string name = "/dev/fd/" + std::to_string(fds[1]);
    std::vector<std::string> args = kShort;
    args.insert(args.end(), {o.option, name, "/S"});
    if (o.option != "--trace") {
      // The kind comes from the name's ending: a link to the pipe.
      const std::string link = Path("pipe" + o.name.substr(o.name.find('.')));
      fs::remove(link);
      fs::create_symlink(name, link);
      args[args.size() - 2] = link;
    }
    const ProgramResult r = RunReal(args);
    EXPECT_EQ(r.status, 2) << o.name;
    EXPECT_EQ(r.err,
              "bubblefish-virtual: cannot write " + args[args.size() - 2] + ": Broken pipe\n")
        << o.option << " " << o.name;
    close(fds[1]);
  }
}

TEST_F(Hardening, AFullDiskSaysSo) {
  // A tmpfs of 16 KiB of our own, when this process may mount one.
  fs::create_directory(Path("small"));
  if (mount("tmpfs", Path("small").c_str(), "tmpfs", 0, "size=16k") != 0) {
    GTEST_SKIP() << "cannot mount a tmpfs here (" << std::strerror(errno)
                 << "): it needs root and a mount namespace that allows it";
  }
  // Unmounted however the test ends, so that the folder can go.
  struct Unmount {
    std::string path;
    ~Unmount() { umount2(path.c_str(), MNT_DETACH); }
  } unmount{Path("small")};
  const struct {
    std::string option;
    std::string name;
  } outputs[] = {{"--record", "r.mp4"},
                 {"--record", "r.webp"},
                 {"--screenshot", "s.png"},
                 {"--trace", "t.txt"}};
  for (const auto& o : outputs) {
    const std::string path = Path("small/" + o.name);
    const ProgramResult r =
        RunReal({"--size", "1024x768", "--seconds", "2", "--fps", "200", o.option, path, "/S"});
    EXPECT_EQ(r.status, 2) << o.name;
    EXPECT_EQ(r.err, "bubblefish-virtual: cannot write " + path + ": No space left on device\n");
    EXPECT_EQ(Left(Path("small")), std::vector<std::string>{}) << o.name;
  }
}

// ---------------------------------------------------------------------------
// Smaller ones.

TEST(Numbers, PlainDecimalAndNothingElse) {
  const struct {
    const char* text;
    bool whole, decimal;
    double value;
  } cases[] = {
      {"1", true, true, 1},       {"0", true, true, 0},     {"1.5", false, true, 1.5},
      {".5", false, true, 0.5},   {"1.", false, true, 1},   {"007", true, true, 7},
      {" 1", false, false, 0},    {"1 ", false, false, 0},  {"\n1", false, false, 0},
      {"+1", false, false, 0},    {"-1", false, false, 0},  {"0x1", false, false, 0},
      {"0x1p3", false, false, 0}, {"1e1", false, false, 0}, {"inf", false, false, 0},
      {"nan", false, false, 0},   {"", false, false, 0},    {".", false, false, 0},
      {"1.2.3", false, false, 0}, {"١", false, false, 0},
  };
  for (const auto& c : cases) {
    int64_t whole = -7;
    double decimal = -7;
    EXPECT_EQ(ParseWholeNumber(c.text, 0, 1000, &whole), c.whole) << "'" << c.text << "'";
    EXPECT_EQ(ParseDecimal(c.text, 1000, &decimal), c.decimal) << "'" << c.text << "'";
    if (c.whole) {
      EXPECT_EQ(whole, static_cast<int64_t>(c.value)) << c.text;
    }
    if (c.decimal) {
      EXPECT_EQ(decimal, c.value) << c.text;
    }
  }
  int64_t v = 0;
  EXPECT_TRUE(ParseWholeNumber("-5", -10, 10, &v));
  EXPECT_EQ(v, -5);
  EXPECT_FALSE(ParseWholeNumber("-", -10, 10, &v));
  EXPECT_FALSE(ParseWholeNumber("--5", -10, 10, &v));
  EXPECT_FALSE(ParseWholeNumber("99999999999999999999", 0, INT64_MAX, &v));
}

TEST_F(Hardening, EveryNumberOptionReadsTheSame) {
  for (const char* option : {"--seconds", "--fps", "--jobs", "--record-rate", "--trace-limit"}) {
    for (const std::string bad : {" 1", "1 ", "\n1", "+1", "0x1", "0x1p3", "1e1", "inf", "-1"}) {
      EXPECT_EQ(Run({option, bad, "/S"}), 2) << option << " '" << bad << "'";
      EXPECT_EQ(err_.str().rfind(std::string("bubblefish-virtual: ") + option + ": '", 0), 0u)
          << err_.str();
    }
  }
  for (const std::string bad : {" 1x1", "1x1 ", "+1x1", "0x1x1", "1x0x1", "1e1x1"}) {
    EXPECT_EQ(Run({"--size", bad, "/S"}), 2) << bad;
  }
  for (const char* seconds : {"0.2", ".2", "1."}) {
    EXPECT_EQ(Run({"--size", "16x16", "--seconds", seconds, "/S"}), 18) << seconds;
  }
}

TEST_F(Hardening, ScriptWordsSayTheirRangeAndAByteOrderMarkIsSkipped) {
  const struct {
    std::string script;
    std::string err;  // empty: the script is read
  } cases[] = {
      {"\xEF\xBB\xBF"
       "1 move 3 4\n",
       ""},
      {"1 move 32768 1\n",
       "@:1: expected 'move X Y [BUTTONS]' with X and Y whole numbers from -32768 to 32767"},
      {"1 move 1 -32769\n",
       "@:1: expected 'move X Y [BUTTONS]' with X and Y whole numbers from -32768 to 32767"},
      {"0x1 move 1 1\n", "@:1: expected a time in seconds from 0 to 10000000 first, not '0x1'"},
      {"1e0 move 1 1\n", "@:1: expected a time in seconds from 0 to 10000000 first, not '1e0'"},
      {"+1 move 1 1\n", "@:1: expected a time in seconds from 0 to 10000000 first, not '+1'"},
      {"1 move +1 1\n",
       "@:1: expected 'move X Y [BUTTONS]' with X and Y whole numbers from -32768 to 32767"},
      {"1 move 1 1 0x3\n", ""},
      {"1 move 1 1\n\xEF\xBB\xBF"
       "2 move 1 1\n",
       "@:2: expected a time in seconds from 0 to 10000000 first, not '\\xef\\xbb\\xbf2'"},
  };
  for (const auto& c : cases) {
    Write("s.txt", c.script);
    std::vector<InputEvent> events;
    std::string error;
    const bool ok = ReadInputScript(Path("s.txt"), &events, &error);
    EXPECT_EQ(ok, c.err.empty()) << c.script << ": " << error;
    if (!c.err.empty()) {
      EXPECT_EQ(error, Replace(c.err, "@", Path("s.txt")));
    } else {
      ASSERT_EQ(events.size(), 1u);
      EXPECT_EQ(events[0].atMs, 1000u);
    }
  }
}

// The words of `line` that start with '-' (after a blank, a quote or a
// comma, or at its start), with the man page's backslashes taken out.
std::vector<std::string> Dashed(const std::string& line) {
  std::vector<std::string> words;
  for (size_t i = 0; i < line.size(); i++) {
    const bool starts = i == 0 || line[i - 1] == ' ' || line[i - 1] == '"';
    const bool escaped = line.compare(i, 2, "\\-") == 0;
    if (!starts || (line[i] != '-' && !escaped)) {
      continue;
    }
    std::string word;
    for (; i < line.size(); i++) {
      const char c = line[i];
      if (c == '\\' && i + 1 < line.size() && line[i + 1] == '-') {
        continue;
      }
      if (!(c == '-' || (c >= 'a' && c <= 'z'))) {
        break;
      }
      word += c;
    }
    if (word.size() > 1 && word != "--") {
      words.push_back(word);
    }
  }
  return words;
}

std::vector<std::string> Sorted(std::vector<std::string> names) {
  std::sort(names.begin(), names.end());
  names.erase(std::unique(names.begin(), names.end()), names.end());
  return names;
}

// The option names a usage text gives: on its option lines ("  --size WxH
// ...", "  -h, --help"), the words before the first run of two blanks.
std::vector<std::string> HelpOptions(const std::string& help) {
  std::vector<std::string> names;
  std::istringstream lines(help);
  for (std::string line; std::getline(lines, line);) {
    if (!line.starts_with("  -")) {
      continue;
    }
    std::string head = line.substr(2, line.find("  ", 2) - 2);
    std::replace(head.begin(), head.end(), ',', ' ');
    for (const std::string& word : Dashed(head)) {
      names.push_back(word);
    }
  }
  return Sorted(names);
}

// The option names a man page's OPTIONS section gives: the words starting
// with '-' on the line after each .TP, but for "--" itself.
std::vector<std::string> ManOptions(const std::string& page) {
  std::vector<std::string> names;
  const size_t from = page.find(".SH OPTIONS");
  const std::string section = page.substr(from, page.find("\n.SH ", from + 1) - from);
  std::istringstream lines(section);
  bool tagged = false;
  for (std::string line; std::getline(lines, line);) {
    if (tagged) {
      for (const std::string& word : Dashed(line)) {
        names.push_back(word);
      }
    }
    tagged = line == ".TP";
  }
  return Sorted(names);
}

TEST_F(Hardening, HelpAndManPageNameTheSameOptions) {
  const struct {
    const char* program;
    const char* page;
  } programs[] = {{BF_VIRTUAL_PROGRAM, BF_SOURCE_DIR "/docs/bubblefish-virtual.1.in"},
                  {BF_X11_PROGRAM, BF_SOURCE_DIR "/docs/bubblefish.6.in"}};
  for (const auto& p : programs) {
    const ProgramResult help = RunReal({"--help"}, nullptr, p.program);
    ASSERT_EQ(help.status, 0) << p.program;
    const std::vector<std::string> fromHelp = HelpOptions(help.out);
    EXPECT_GE(fromHelp.size(), 5u) << help.out;
    EXPECT_EQ(fromHelp, ManOptions(Read(p.page))) << p.page;
    std::istringstream lines(help.out);
    int number = 0;
    for (std::string line; std::getline(lines, line);) {
      number++;
      EXPECT_FALSE(line.ends_with(" "))
          << p.program << " --help, line " << number << ": '" << line << "'";
    }
  }
  // README's table of bubblefish-virtual's options: its first column.
  std::vector<std::string> fromReadme;
  std::istringstream readme(Read(BF_SOURCE_DIR "/README.md"));
  bool inTable = false;
  for (std::string line; std::getline(readme, line);) {
    if (line == "| Option | Meaning |") {
      inTable = true;
    } else if (inTable && !line.starts_with("|")) {
      break;
    } else if (inTable && line.starts_with("| `-")) {
      std::string first = line.substr(2, line.find(" |", 2) - 2);
      std::replace(first.begin(), first.end(), '`', ' ');
      std::replace(first.begin(), first.end(), ',', ' ');
      for (const std::string& word : Dashed(first)) {
        fromReadme.push_back(word);
      }
    }
  }
  EXPECT_EQ(Sorted(fromReadme), HelpOptions(RunReal({"--help"}, nullptr, BF_VIRTUAL_PROGRAM).out))
      << "README's table of options";
  // The variables bubblefish reads: in its help and its man page alike.
  const ProgramResult help = RunReal({"--help"}, nullptr, BF_X11_PROGRAM);
  const std::string page = Read(BF_SOURCE_DIR "/docs/bubblefish.6.in");
  for (const char* variable : {"DISPLAY", "WAYLAND_DISPLAY", "BUBBLEFISH_BACKEND", "BUBBLEFISH_FPS",
                               "XSCREENSAVER_WINDOW"}) {
    EXPECT_NE(help.out.find(std::string("  ") + variable + " "), std::string::npos) << variable;
    EXPECT_NE(page.find(std::string(".B ") + variable + "\n"), std::string::npos) << variable;
  }
}

TEST_F(Hardening, AnExistingOutputKeepsItsWholeMode) {
  for (const mode_t mode : {0640, 0600, 04755, 02755, 06750, 01777}) {
    Write("t.txt", "old");
    ASSERT_EQ(chmod(Path("t.txt").c_str(), mode), 0);
    ASSERT_EQ(Run({"--size", "16x16", "--seconds", "0.1", "--trace", Path("t.txt"), "/S"}), 18);
    struct stat st {};
    ASSERT_EQ(stat(Path("t.txt").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, mode) << std::oct << mode;
    EXPECT_NE(Read(Path("t.txt")), "old");
  }
}

// A PNG of 1 × 1 grey with a chunk before its rows, each chunk's CRC right
// but for the one named `bad`.
std::string PngWith(const std::string& extra, const std::string& bad) {
  std::string png = "\x89PNG\r\n\x1a\n";
  auto chunk = [&](const std::string& type, const std::string& data) {
    for (int shift = 24; shift >= 0; shift -= 8) {
      png += static_cast<char>((data.size() >> shift) & 0xFF);
    }
    const std::string body = type + data;
    uint32_t crc =
        static_cast<uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(body.data()), body.size()));
    if (type == bad) {
      crc ^= 1;
    }
    png += body;
    for (int shift = 24; shift >= 0; shift -= 8) {
      png += static_cast<char>((crc >> shift) & 0xFF);
    }
  };
  chunk("IHDR", std::string("\0\0\0\1\0\0\0\1\x08\0\0\0\0", 13));
  chunk(extra, "Comment\0words");
  const std::string row("\0\x80", 2);
  uLongf size = compressBound(row.size());
  std::string packed(size, '\0');
  compress(reinterpret_cast<Bytef*>(packed.data()), &size,
           reinterpret_cast<const Bytef*>(row.data()), row.size());
  packed.resize(size);
  chunk("IDAT", packed);
  chunk("IEND", "");
  return png;
}

TEST(PngChunks, ABadCrcRefusesTheFileWhateverTheChunk) {
  const struct {
    const char* extra;
    const char* bad;
    bool decodes;
  } cases[] = {
      {"tEXt", "", true},      {"tEXt", "tEXt", false}, {"prVt", "prVt", false},
      {"tEXt", "IHDR", false}, {"tEXt", "IDAT", false}, {"zTXt", "zTXt", false},
  };
  for (const auto& c : cases) {
    const std::string png = PngWith(c.extra, c.bad);
    std::string error;
    auto bitmap = DecodePng(reinterpret_cast<const uint8_t*>(png.data()), png.size(), "p.png",
                            &error, nullptr);
    EXPECT_EQ(bitmap != nullptr, c.decodes) << c.extra << " bad " << c.bad << ": " << error;
    if (!c.decodes) {
      EXPECT_NE(error.find("CRC error"), std::string::npos) << error;
    } else {
      EXPECT_EQ(bitmap->At(0, 0), 0x808080u);
    }
  }
}

// What a terminal shows of a run whose standard error is one: all it gets
// until the program ends. `afterProgress` runs once the progress line shows.
std::string OnATerminal(const std::vector<std::string>& args,
                        const std::function<void(pid_t)>& afterProgress, int* status) {
  int master = -1, slave = -1;
  if (openpty(&master, &slave, nullptr, nullptr, nullptr) != 0) {
    return "no pseudo-terminal: " + std::string(std::strerror(errno));
  }
  termios raw{};
  tcgetattr(slave, &raw);
  cfmakeraw(&raw);
  tcsetattr(slave, TCSANOW, &raw);
  const pid_t pid = fork();
  if (pid == 0) {
    const int null = open("/dev/null", O_RDWR);
    dup2(null, 0);
    dup2(null, 1);
    dup2(slave, 2);
    test::ExecArgs(args);
  }
  close(slave);
  std::string shown;
  bool called = false;
  char buffer[4096];
  for (ssize_t n; (n = read(master, buffer, sizeof buffer)) > 0;) {
    shown.append(buffer, static_cast<size_t>(n));
    if (!called && shown.find(" left ") != std::string::npos) {
      called = true;
      afterProgress(pid);
    }
  }
  close(master);
  *status = WaitFor(pid);
  return shown;
}

TEST_F(Hardening, TheProgressLineEndsBeforeAnErrorAndOnASignal) {
  ASSERT_EQ(mkfifo(Path("fifo").c_str(), 0600), 0);
  // A long run whose trace goes to a FIFO: once the progress line shows,
  // the FIFO's reader goes away (a write error), or a signal comes.
  const std::vector<std::string> args = {BF_VIRTUAL_PROGRAM, "--size",    "64x48", "--fps",
                                         "100000",           "--seconds", "3600",  "--trace",
                                         Path("fifo"),       "/S"};
  for (const bool signal : {false, true}) {
    std::atomic<bool> drop{false};
    auto reader = std::async(std::launch::async, [this, &drop] {
      const int fd = open(Path("fifo").c_str(), O_RDONLY);
      char buffer[65536];
      while (!drop && read(fd, buffer, sizeof buffer) > 0) {
      }
      close(fd);
    });
    int status = -1;
    const std::string shown = OnATerminal(
        args,
        [&](pid_t pid) {
          if (signal) {
            kill(pid, SIGINT);
          } else {
            drop = true;
          }
        },
        &status);
    reader.wait();
    ASSERT_NE(shown.find('\r'), std::string::npos) << "a progress line showed: " << shown;
    if (signal) {
      EXPECT_EQ(status, 128 + SIGINT);
      EXPECT_TRUE(shown.ends_with("\n"))
          << "the line is ended: " << shown.substr(shown.rfind('\r'));
    } else {
      EXPECT_EQ(status, 2);
      const std::string error =
          "bubblefish-virtual: cannot write " + Path("fifo") + ": Broken pipe\n";
      ASSERT_TRUE(shown.ends_with(error)) << shown.substr(shown.rfind('\r'));
      EXPECT_EQ(shown[shown.size() - error.size() - 1], '\n')
          << "the error starts a line of its own: " << shown.substr(shown.rfind('\r'));
    }
  }
}

}  // namespace
}  // namespace bf
