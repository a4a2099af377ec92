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
#include <map>
#include <set>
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
    int signal;  // for kSignal
    int status;
    std::vector<std::string> moved;  // what the moved folder holds at the end
  } cases[] = {
      {"the run finishes", Then::kFinish, 0, 18, {"s.png", "x.webp"}},
      {"a hang-up abandons it", Then::kSignal, SIGHUP, 128 + SIGHUP, {}},
      {"SIGTERM finishes it", Then::kSignal, SIGTERM, 128 + SIGTERM, {"s.png", "x.webp"}},
      {"another folder takes the old name",
       Then::kAnotherFolderTakesItsName,
       0,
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
      kill(pid, c.signal);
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
  fs::create_symlink("/dev/full", Path("full.gif"));
  fs::create_symlink("/dev/full", Path("full.txt"));
  const std::vector<std::string> kShort = {"--size", "64x48", "--seconds", "0.5"};
  const struct {
    std::string option;
    std::string name;
  } outputs[] = {
      {"--record", "full.mp4"}, {"--record", "full.webp"},    {"--record", "full.png"},
      {"--record", "full.gif"}, {"--screenshot", "full.png"}, {"--trace", "full.txt"},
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
                 {"--record", "r.gif"},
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

// What a program's help or manual page says of one option: the value it
// takes ("WxH", "FILE"; compared without regard to case, since the help
// writes it in capitals and the page in italics), its default (the text from
// "(default" to the first ')' or ';'), and the ranges it gives ("1 to 256").
struct OptionText {
  std::string value;
  std::string byDefault;
  std::vector<std::string> ranges;
  bool operator==(const OptionText&) const = default;
};

std::ostream& operator<<(std::ostream& out, const OptionText& o) {
  out << "value '" << o.value << "', default '" << o.byDefault << "', ranges";
  for (const std::string& r : o.ranges) {
    out << " '" << r << "'";
  }
  return out;
}

std::string OneBlankEach(const std::string& text) {
  std::string out;
  for (const char c : text) {
    if (c == ' ' || c == '\n' || c == '\t') {
      if (!out.empty() && out.back() != ' ') {
        out += ' ';
      }
    } else {
      out += c;
    }
  }
  while (!out.empty() && out.back() == ' ') {
    out.pop_back();
  }
  return out;
}

// The spellings of one entry ("-h, --help", "--size WxH",
// "-window-id ID, --window-id ID"), each with what its description says.
void AddEntry(const std::string& head, const std::string& description,
              std::map<std::string, OptionText>* options) {
  OptionText text;
  const std::string said = OneBlankEach(description);
  if (const size_t from = said.find("(default"); from != std::string::npos) {
    text.byDefault = said.substr(from + 1, said.find_first_of(");", from) - from - 1);
  }
  // A range: a number, " to " or "..", and a number.
  auto digits = [&](size_t at) {
    size_t end = at;
    while (end < said.size() && std::isdigit(static_cast<unsigned char>(said[end]))) {
      end++;
    }
    return end - at;
  };
  for (size_t at = 0; at < said.size(); at++) {
    if (at > 0 && std::isdigit(static_cast<unsigned char>(said[at - 1]))) {
      continue;
    }
    const size_t first = digits(at);
    if (first == 0) {
      continue;
    }
    for (const std::string between : {" to ", ".."}) {
      const size_t second = at + first + between.size();
      if (said.compare(at + first, between.size(), between) == 0 && digits(second) > 0) {
        text.ranges.push_back(said.substr(at, first) + " to " +
                              said.substr(second, digits(second)));
      }
    }
  }
  std::istringstream spellings(Replace(head, ", ", "\n"));
  for (std::string spelling; std::getline(spellings, spelling);) {
    spelling = OneBlankEach(spelling);
    const size_t blank = spelling.find(' ');
    OptionText own = text;
    if (blank != std::string::npos) {
      own.value = spelling.substr(blank + 1);
      std::transform(own.value.begin(), own.value.end(), own.value.begin(),
                     [](unsigned char c) { return std::tolower(c); });
    }
    (*options)[spelling.substr(0, blank)] = own;
  }
}

// The options a usage text gives: on its option lines ("  --size WxH  ...",
// "  -h, --help  ..."), the spellings before the first run of two blanks,
// described by the rest of the line and the lines indented under it.
std::map<std::string, OptionText> HelpOptions(const std::string& help) {
  std::map<std::string, OptionText> options;
  std::vector<std::string> lines;
  std::istringstream in(help);
  for (std::string line; std::getline(in, line);) {
    lines.push_back(line);
  }
  for (size_t i = 0; i < lines.size(); i++) {
    if (!lines[i].starts_with("  -")) {
      continue;
    }
    const size_t end = lines[i].find("  ", 2);
    const std::string head = lines[i].substr(2, end == std::string::npos ? end : end - 2);
    std::string description = end == std::string::npos ? "" : lines[i].substr(end);
    for (; i + 1 < lines.size() && lines[i + 1].starts_with("      "); i++) {
      description += " " + lines[i + 1];
    }
    AddEntry(head, description, &options);
  }
  return options;
}

// A line of a man page as it reads: a macro's arguments (joined by blanks
// for .B and .I, run together for the alternating fonts of .BR, .BI, ...),
// with font changes taken out and \- \~ \e made plain.
std::string RoffText(const std::string& line) {
  std::string text = line;
  if (line.starts_with(".")) {
    const size_t blank = line.find(' ');
    const std::string macro = line.substr(1, blank == std::string::npos ? blank : blank - 1);
    const bool alternating = macro == "BR" || macro == "BI" || macro == "IR" || macro == "RB" ||
                             macro == "RI" || macro == "IB";
    text.clear();
    bool quoted = false;
    bool between = false;
    for (size_t i = blank == std::string::npos ? line.size() : blank + 1; i < line.size(); i++) {
      const char c = line[i];
      if (c == '"') {
        quoted = !quoted;
      } else if (c == ' ' && !quoted) {
        between = true;
      } else {
        if (between && !text.empty() && !alternating) {
          text += ' ';
        }
        between = false;
        text += c;
      }
    }
  }
  for (size_t at = text.find("\\f"); at != std::string::npos; at = text.find("\\f", at)) {
    text.erase(at, 3);
  }
  for (const auto& [from, to] :
       {std::pair{"\\(lq", "\""}, std::pair{"\\(rq", "\""}, std::pair{"\\~", " "},
        std::pair{"\\-", "-"}, std::pair{"\\e", "\\"}}) {
    text = Replace(text, from, to);
  }
  return text;
}

// The options a man page's OPTIONS section gives: each .TP's tag, described
// by the lines up to the next .TP, .PP or .SH; "--" itself is none.
std::map<std::string, OptionText> ManOptions(const std::string& page) {
  std::map<std::string, OptionText> options;
  const size_t from = page.find(".SH OPTIONS");
  const std::string section = page.substr(from, page.find("\n.SH ", from + 1) - from);
  std::istringstream lines(section);
  std::string head;
  std::string description;
  bool tagged = false;
  auto finish = [&] {
    if (!head.empty() && head != "--") {
      AddEntry(head, description, &options);
    }
    head.clear();
    description.clear();
  };
  for (std::string line; std::getline(lines, line);) {
    if (line == ".TP" || line.starts_with(".PP") || line.starts_with(".SH")) {
      finish();
      tagged = line == ".TP";
    } else if (tagged) {
      head = RoffText(line);
      tagged = false;
    } else if (!head.empty()) {
      description += " " + RoffText(line);
    }
  }
  finish();
  return options;
}

// The help and the manual page are the two references of each program's
// options: they give the same options, each with the same value, default
// and bounds.
TEST_F(Hardening, HelpAndManPageGiveTheSameOptionsValuesAndDefaults) {
  const struct {
    const char* program;
    const char* page;
  } programs[] = {{BF_VIRTUAL_PROGRAM, BF_SOURCE_DIR "/docs/bubblefish-virtual.1.in"},
                  {BF_X11_PROGRAM, BF_SOURCE_DIR "/docs/bubblefish.6.in"}};
  for (const auto& p : programs) {
    const ProgramResult help = RunReal({"--help"}, nullptr, p.program);
    ASSERT_EQ(help.status, 0) << p.program;
    const std::map<std::string, OptionText> fromHelp = HelpOptions(help.out);
    const std::map<std::string, OptionText> fromPage = ManOptions(Read(p.page));
    EXPECT_GE(fromHelp.size(), 5u) << help.out;
    std::vector<std::string> helpNames, pageNames;
    for (const auto& [name, text] : fromHelp) {
      helpNames.push_back(name);
    }
    for (const auto& [name, text] : fromPage) {
      pageNames.push_back(name);
    }
    EXPECT_EQ(helpNames, pageNames) << p.page;
    for (const auto& [name, text] : fromHelp) {
      if (fromPage.contains(name)) {
        EXPECT_EQ(text, fromPage.at(name)) << p.program << " " << name << ": help, then " << p.page;
      }
    }
    std::istringstream lines(help.out);
    int number = 0;
    for (std::string line; std::getline(lines, line);) {
      number++;
      EXPECT_FALSE(line.ends_with(" "))
          << p.program << " --help, line " << number << ": '" << line << "'";
    }
  }
  // What is read from the texts, on the options whose forms differ most.
  const std::map<std::string, OptionText> virtualHelp =
      HelpOptions(RunReal({"--help"}, nullptr, BF_VIRTUAL_PROGRAM).out);
  ASSERT_TRUE(virtualHelp.contains("--size") && virtualHelp.contains("--fail"));
  EXPECT_EQ(virtualHelp.at("--size"),
            (OptionText{"wxh", "default 640x480, or the desktop picture's size", {"1 to 32767"}}));
  EXPECT_EQ(virtualHelp.at("--fail"), (OptionText{"op[:n]", "default 1", {}}));
  const std::map<std::string, OptionText> x11Page =
      ManOptions(Read(BF_SOURCE_DIR "/docs/bubblefish.6.in"));
  ASSERT_TRUE(x11Page.contains("--delay") && x11Page.contains("-window-id"));
  EXPECT_EQ(x11Page.at("--delay"), x11Page.at("-delay"));
  EXPECT_EQ(x11Page.at("--delay"),
            (OptionText{"microseconds", "default 50000, 20 frames a second", {"0 to 10000000"}}));
  EXPECT_EQ(x11Page.at("-window-id").value, "id");
  // The variables bubblefish reads: in its help and its man page alike.
  const ProgramResult help = RunReal({"--help"}, nullptr, BF_X11_PROGRAM);
  const std::string page = Read(BF_SOURCE_DIR "/docs/bubblefish.6.in");
  for (const char* variable : {"DISPLAY", "WAYLAND_DISPLAY", "BUBBLEFISH_BACKEND", "BUBBLEFISH_FPS",
                               "XSCREENSAVER_WINDOW"}) {
    EXPECT_NE(help.out.find(std::string("  ") + variable + " "), std::string::npos) << variable;
    EXPECT_NE(page.find(std::string(".B ") + variable + "\n"), std::string::npos) << variable;
  }
}

// Where `line` names one of `options` as a word of its own: the positions.
std::vector<std::pair<size_t, std::string>> OptionsNamed(const std::string& line,
                                                         const std::vector<std::string>& options) {
  auto word = [](char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '-'; };
  std::vector<std::pair<size_t, std::string>> named;
  for (const std::string& option : options) {
    for (size_t at = line.find(option); at != std::string::npos; at = line.find(option, at + 1)) {
      const size_t end = at + option.size();
      if ((at == 0 || !word(line[at - 1])) && (end == line.size() || !word(line[end]))) {
        named.emplace_back(at, option);
      }
    }
  }
  std::sort(named.begin(), named.end());
  return named;
}

// Why a line of a markdown page is part of an option table, or "" if it is
// not: a table row or list item that starts with an option (in its first
// cell) or names two, or a line laid out as a help text's
// ("--size WxH   screen size").
std::string OptionTableLine(const std::string& line, const std::vector<std::string>& options) {
  const size_t indent = line.find_first_not_of(' ');
  if (indent == std::string::npos) {
    return "";
  }
  const std::string text = line.substr(indent);
  const std::vector<std::pair<size_t, std::string>> named = OptionsNamed(text, options);
  if (named.empty()) {
    return "";
  }
  const bool row = text.starts_with("|");
  // A list item: "-", "*" or "+", or a number with "." or ")", then a blank.
  size_t mark = text.find_first_not_of("0123456789");
  if (mark == 0 && !text.empty() && (text[0] == '-' || text[0] == '*' || text[0] == '+')) {
    mark = 1;
  } else if (mark != std::string::npos && mark > 0 && (text[mark] == '.' || text[mark] == ')')) {
    mark++;
  } else {
    mark = std::string::npos;
  }
  const bool listed = !row && mark != std::string::npos && mark < text.size() && text[mark] == ' ';
  if (row || listed) {
    // Where the row's first cell, or the item's text, starts: past blanks,
    // backticks and emphasis.
    const size_t lead = text.find_first_not_of(" `*_", row ? 1 : mark);
    if (named[0].first == lead) {
      return row ? "a table row whose first cell is an option"
                 : "a list item that starts with an option";
    }
    std::set<std::string> distinct;
    for (const auto& [at, option] : named) {
      distinct.insert(option);
    }
    if (distinct.size() >= 2) {
      return "a table row or list item that names two options";
    }
  }
  if (named[0].first == 0 && text.find("  ", named[0].second.size()) != std::string::npos) {
    return "a line laid out as the help's";
  }
  return "";
}

// Every markdown page of the source tree, but what builds and tools put
// there; README.md and the pages by home among them.
std::vector<fs::path> MarkdownPages() {
  std::vector<fs::path> pages;
  for (auto entry = fs::recursive_directory_iterator(BF_SOURCE_DIR);
       entry != fs::recursive_directory_iterator(); ++entry) {
    const std::string name = entry->path().filename();
    if (entry->is_directory() &&
        (name.starts_with("build") || name.starts_with(".") || name == "node_modules")) {
      entry.disable_recursion_pending();
    } else if (entry->is_regular_file() && entry->path().extension() == ".md") {
      pages.push_back(entry->path());
    }
  }
  for (const char* page :
       {"/README.md", "/docs/recording.md", "/docs/x11.md", "/bench/README.md"}) {
    EXPECT_NE(std::find(pages.begin(), pages.end(), fs::path(BF_SOURCE_DIR + std::string(page))),
              pages.end())
        << page;
  }
  return pages;
}

// The options of both programs are given in their help and manual pages
// only: no markdown page of the project repeats them as a table or a list.
TEST_F(Hardening, NoMarkdownPageCarriesAnOptionTable) {
  std::vector<std::string> options;
  for (const char* program : {BF_VIRTUAL_PROGRAM, BF_X11_PROGRAM}) {
    for (const auto& [name, text] : HelpOptions(RunReal({"--help"}, nullptr, program).out)) {
      options.push_back(name);
    }
  }
  ASSERT_GE(options.size(), 20u);
  // The rule, on lines that are and are not option tables.
  const struct {
    const char* line;
    bool table;
  } cases[] = {
      {"| `--size WxH` | screen size |", true},
      {"| `-h`, `--help` | explain all of it |", true},
      {"- `--jobs N`: threads that encode", true},
      {"* `-root`: run as a hack", true},
      {"1. `--fps N` the speed", true},
      {"- threads (`--jobs`) and memory (`--memory`) of the encoder", true},
      {"  --size WxH          screen size in pixels", true},
      {"| the recording's kind | `--record-format` |", false},
      {"- a device is written to directly (`--record /dev/null`)", false},
      {"The same command line writes the same file, whatever `--jobs` and `--memory` say.", false},
      {"build/bubblefish-virtual --size 1024x768 --seconds 30 --record big.webp /S", false},
      {"| 640 × 480, WebP, `--jobs 8` | 297 KB |", false},
      {"| `--fps 5`: a slow machine | `--fps 100`: a fast machine |", true},
      {"| A slow machine, `--fps 5` | A fast machine, `--fps 100` |", false},
      {"- `grabDesktopImages: True` lets it show the desktop", false},
      {"(`--size=800x600`). Each option may be given once (`--fail` as often as", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(OptionTableLine(c.line, options).empty(), !c.table) << c.line;
  }
  const std::vector<fs::path> pages = MarkdownPages();
  for (const fs::path& page : pages) {
    std::istringstream lines(Read(page));
    int number = 0;
    for (std::string line; std::getline(lines, line);) {
      number++;
      const std::string why = OptionTableLine(line, options);
      EXPECT_EQ(why, "") << page.string() << ":" << number << ": " << line
                         << "\n(the options are given in the manual pages; link to them)";
    }
  }
}

// The anchor a heading gets: lower case, blanks as hyphens, and nothing but
// letters, digits, hyphens and underscores ("## The recorder's memory" is
// #the-recorders-memory).
std::string HeadingAnchor(const std::string& heading) {
  std::string anchor;
  for (const char c : heading) {
    if (c == ' ') {
      anchor += '-';
    } else if (std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_') {
      anchor += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
  }
  return anchor;
}

// Every link of the pages to a file of the tree (a picture, another page, a
// manual page) leads to one that is there, and one to a part of a page to a
// heading of that page: the pages moved, and their pictures with them.
TEST_F(Hardening, EveryLinkOfAMarkdownPageLeadsToWhatIsThere) {
  int links = 0;
  for (const fs::path& page : MarkdownPages()) {
    std::istringstream lines(Read(page));
    bool code = false;
    int number = 0;
    for (std::string line; std::getline(lines, line);) {
      number++;
      code = code != line.starts_with("```");
      // Each link's target: "](" up to ")", with no blank in it.
      for (size_t at = line.find("]("); !code && at != std::string::npos;
           at = line.find("](", at + 2)) {
        const size_t end = line.find(')', at + 2);
        const std::string target = line.substr(at + 2, end - at - 2);
        if (end == std::string::npos || target.find(' ') != std::string::npos ||
            target.find("://") != std::string::npos) {
          continue;
        }
        links++;
        const size_t hash = target.find('#');
        const fs::path file = hash == 0 ? page : page.parent_path() / target.substr(0, hash);
        const std::string where = page.string() + ":" + std::to_string(number) + ": " + target;
        ASSERT_TRUE(fs::exists(file)) << where;
        if (hash == std::string::npos) {
          continue;
        }
        std::vector<std::string> anchors;
        std::istringstream headings(Read(file));
        for (std::string heading; std::getline(headings, heading);) {
          const size_t marks = heading.find_first_not_of('#');
          if (marks > 0 && marks != std::string::npos && heading[marks] == ' ') {
            anchors.push_back(HeadingAnchor(heading.substr(marks + 1)));
          }
        }
        EXPECT_NE(std::find(anchors.begin(), anchors.end(), target.substr(hash + 1)), anchors.end())
            << where;
      }
    }
  }
  EXPECT_GE(links, 40);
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
  // SIGINT finishes the outputs, and says so first; SIGHUP abandons them.
  for (const int signal : {0, SIGINT, SIGHUP}) {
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
          if (signal != 0) {
            kill(pid, signal);
          } else {
            drop = true;
          }
        },
        &status);
    reader.wait();
    ASSERT_NE(shown.find('\r'), std::string::npos) << "a progress line showed: " << shown;
    if (signal != 0) {
      EXPECT_EQ(status, 128 + signal);
      EXPECT_TRUE(shown.ends_with("\n"))
          << "the line is ended: " << shown.substr(shown.rfind('\r'));
      if (signal == SIGINT) {
        const std::string said = shown.substr(shown.rfind('\r'));
        const size_t at = said.find("\nbubblefish-virtual: interrupted at ");
        EXPECT_NE(at, std::string::npos) << "said on a line of its own: " << said;
      }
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
