// bubblefish-virtual's command line against outputs that would destroy an
// input, outputs that cannot all be put in place, message boxes that would
// land in a recording on standard output, outputs that cannot be written
// found only after the run, link loops, scripts with CR line ends, and
// options that do nothing.
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <linux/fs.h>
#include <pwd.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "hardening_fixture.h"
#include "platform/virtual/input_script.h"

namespace bf {
namespace {

namespace fs = std::filesystem;
using test::ProgramResult;
using test::Replace;
using test::Spawn;
using test::WaitFor;
using test::WholeRiff;

class InputsAndOutputs : public test::Hardening {
 protected:
  // Becomes the user nobody, in a child about to run the program, when the
  // tests run as root: for what root is let do and others are not.
  static std::function<void()> AsNobody(std::function<void()> then = nullptr) {
    const passwd* nobody = getpwnam("nobody");
    const uid_t uid = nobody != nullptr ? nobody->pw_uid : 65534;
    const gid_t gid = nobody != nullptr ? nobody->pw_gid : 65534;
    return [uid, gid, then] {
      if (geteuid() == 0 && (setgroups(0, nullptr) != 0 || setgid(gid) != 0 || setuid(uid) != 0)) {
        _exit(125);
      }
      if (then) {
        then();
      }
    };
  }
  // The run is to be refused before it starts: one of an hour at the
  // fastest machine would outlast the bound.
  ProgramResult RunRefusedAtOnce(const std::vector<std::string>& outputs,
                                 const std::function<void()>& inChild) {
    std::vector<std::string> args = {"--size", "64x48", "--fps", "100000", "--seconds", "3600"};
    args.insert(args.end(), outputs.begin(), outputs.end());
    args.push_back("/S");
    return RunReal(args, inChild, BF_VIRTUAL_PROGRAM, 20000);
  }
};

// ---------------------------------------------------------------------------
// An output that names an input.

TEST_F(InputsAndOutputs, AnOutputNamingAnInputIsRefusedBeforeTheRun) {
  ASSERT_EQ(Run({"--size", "32x24", "--seconds", "0", "--screenshot", Path("p.png")}), 0);
  const std::string picture = Read(Path("p.png"));
  const std::string script = "0.5 move 3 4\n";
  Write("s.txt", script);
  fs::create_symlink("s.txt", Path("link.txt"));
  fs::create_hard_link(Path("p.png"), Path("hard.png"));
  const struct {
    std::vector<std::string> args;
    std::string err;  // @ for the folder
  } cases[] = {
      {{"--desktop", Path("p.png"), "--record", Path("p.png")},
       "--desktop and --record name the same file '@p.png'"},
      {{"--desktop", Path("p.png"), "--screenshot", Path("p.png")},
       "--desktop and --screenshot name the same file '@p.png'"},
      {{"--input", Path("s.txt"), "--trace", Path("s.txt")},
       "--input and --trace name the same file '@s.txt'"},
      {{"--input", Path("s.txt"), "--record", Path("s.txt"), "--record-format", "webp"},
       "--input and --record name the same file '@s.txt'"},
      {{"--input", Path("s.txt"), "--trace", Path("link.txt")},
       "--input and --trace name the same file '@link.txt'"},
      {{"--input", Path("link.txt"), "--trace", dir_.string() + "/./s.txt"},
       "--input and --trace name the same file '@./s.txt'"},
      {{"--desktop", Path("p.png"), "--record", Path("hard.png")},
       "--desktop and --record name the same file '@hard.png'"},
  };
  const std::vector<std::string> before = Files();
  for (const auto& c : cases) {
    std::vector<std::string> args = c.args;
    args.push_back("/S");
    EXPECT_EQ(Run(args), 2) << c.err;
    EXPECT_EQ(err_.str(), "bubblefish-virtual: " + Replace(c.err, "@", dir_.string() + "/") +
                              ": an output may not write over an input\n");
    EXPECT_EQ(Read(Path("p.png")), picture) << c.err;
    EXPECT_EQ(Read(Path("s.txt")), script) << c.err;
    EXPECT_EQ(Files(), before) << c.err;
  }
  // Standard input, when it is the script's file, is the same input.
  const std::string scriptPath = Path("s.txt");
  const ProgramResult r =
      RunReal({"--input", "/dev/stdin", "--trace", Path("s.txt"), "/S"}, [scriptPath] {
        const int fd = open(scriptPath.c_str(), O_RDONLY);
        dup2(fd, 0);
        close(fd);
      });
  EXPECT_EQ(r.status, 2) << r.err;
  EXPECT_EQ(Read(Path("s.txt")), script);
  // An input and an output apart are still fine.
  EXPECT_EQ(Run({"--size", "32x24", "--seconds", "1", "--desktop", Path("p.png"), "--input",
                 Path("s.txt"), "--record", Path("r.png"), "/S"}),
            18)
      << err_.str();
}

// ---------------------------------------------------------------------------
// Outputs go into place together.

TEST_F(InputsAndOutputs, WhenOneOutputCannotGoInPlaceNoneIs) {
  // The screenshot replaces an old file in one folder; the recording's
  // folder is removed during the run, so that its rename fails after the
  // screenshot's has been made.
  const struct {
    const char* name;
    bool oldShot;  // the screenshot's name held a file before
  } cases[] = {{"an old screenshot is kept", true}, {"no screenshot is left", false}};
  for (const auto& c : cases) {
    fs::remove_all(Path("a"));
    fs::remove_all(Path("b"));
    fs::remove(Path("fifo"));
    fs::create_directory(Path("a"));
    fs::create_directory(Path("b"));
    if (c.oldShot) {
      Write("a/s.png", "old");
    }
    ASSERT_EQ(mkfifo(Path("fifo").c_str(), 0600), 0);
    const pid_t pid =
        Spawn({BF_VIRTUAL_PROGRAM, "--size", "64x48", "--fps", "200", "--seconds", "3", "--trace",
               Path("fifo"), "--screenshot", Path("a/s.png"), "--record", Path("b/r.webp"), "/S"},
              Path("err.txt"));
    const int fifo = open(Path("fifo").c_str(), O_RDONLY);
    ASSERT_GE(fifo, 0);
    char buffer[65536];
    ASSERT_GT(read(fifo, buffer, sizeof buffer), 0) << c.name;
    fs::remove_all(Path("b"));
    while (read(fifo, buffer, sizeof buffer) > 0) {
    }
    close(fifo);
    EXPECT_EQ(WaitFor(pid), 2) << c.name;
    EXPECT_EQ(Read(Path("err.txt")), "bubblefish-virtual: cannot write " + Path("b/r.webp") +
                                         ": No such file or directory\n")
        << c.name;
    EXPECT_EQ(Left(Path("a")),
              c.oldShot ? std::vector<std::string>{"s.png"} : std::vector<std::string>{})
        << c.name << ": nothing else, no temporary";
    if (c.oldShot) {
      EXPECT_EQ(Read(Path("a/s.png")), "old") << c.name;
    }
  }
}

TEST_F(InputsAndOutputs, OutputsReplaceOldFilesWithNothingLeftBeside) {
  // Old files of each kind of output, and a new name: all replaced, each
  // keeping its inode's mode, and no second name or temporary left.
  Write("t.txt", "old");
  Write("s.png", "old");
  ASSERT_EQ(chmod(Path("s.png").c_str(), 0640), 0);
  ASSERT_EQ(Run({"--size", "32x24", "--seconds", "0.5", "--trace", Path("t.txt"), "--screenshot",
                 Path("s.png"), "--record", Path("r.webp"), "/S"}),
            18)
      << err_.str();
  EXPECT_EQ(Files(), (std::vector<std::string>{"r.webp", "s.png", "t.txt"}));
  EXPECT_NE(Read(Path("t.txt")), "old");
  EXPECT_EQ(Read(Path("s.png")).substr(1, 3), "PNG");
  EXPECT_EQ(fs::status(Path("s.png")).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  EXPECT_TRUE(WholeRiff(Read(Path("r.webp"))));
}

// --no-clobber: a file an output names is kept. One that is there is
// refused before the run (an hour long, were it to start), whatever the
// output and however it is named; what is written directly is written.
TEST_F(InputsAndOutputs, NoClobberRefusesAnExistingFileBeforeTheRun) {
  const struct {
    const char* spelling;
    const char* option;
    const char* name;
    const char* link;  // a symbolic link to `name` given instead, or nullptr
  } cases[] = {
      {"-n", "--trace", "t.txt", nullptr},   {"--no-clobber", "--screenshot", "s.png", nullptr},
      {"-n", "--record", "r.webp", nullptr}, {"-n", "--record", "r.mp4", nullptr},
      {"-n", "--record", "r.gif", "l.gif"},
  };
  for (const auto& c : cases) {
    for (const std::string& name : Left(dir_)) {
      fs::remove(Path(name));
    }
    Write(c.name, "old");
    const std::string given = Path(c.link != nullptr ? c.link : c.name);
    if (c.link != nullptr) {
      fs::create_symlink(c.name, given);
    }
    // Another output besides, whose new name is not left either.
    const bool trace = std::string(c.option) == "--trace";
    const ProgramResult r = RunRefusedAtOnce({c.spelling, trace ? "--screenshot" : "--trace",
                                              Path(trace ? "o.png" : "o.txt"), c.option, given},
                                             nullptr);
    EXPECT_EQ(r.status, 2) << c.name << ": " << r.err;
    EXPECT_EQ(r.err, "bubblefish-virtual: cannot write " + given +
                         ": it exists, and --no-clobber keeps it\n")
        << c.name;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(Read(Path(c.name)), "old") << c.name;
    std::vector<std::string> left = {c.name};
    if (c.link != nullptr) {
      left.insert(left.begin(), c.link);
    }
    EXPECT_EQ(Left(dir_), left) << c.name << ": no other output, no temporary";
  }
  // New names, and a device written directly: the run goes on.
  for (const std::string& name : Left(dir_)) {
    fs::remove(Path(name));
  }
  ASSERT_EQ(
      Run({"-n", "--size", "32x24", "--seconds", "0.5", "--trace", Path("t.txt"), "--screenshot",
           Path("s.png"), "--record", "/dev/null", "--record-format", "webp", "/S"}),
      18)
      << err_.str();
  EXPECT_EQ(err_.str(), "");
  EXPECT_EQ(Files(), (std::vector<std::string>{"s.png", "t.txt"}));
}

// A file made under an output's name during the run is kept too, and the
// outputs go into place all together or not at all: the screenshot, whose
// name was free, is not left either.
TEST_F(InputsAndOutputs, NoClobberKeepsAFileMadeDuringTheRun) {
  ASSERT_EQ(mkfifo(Path("fifo").c_str(), 0600), 0);
  const pid_t pid = Spawn(
      {BF_VIRTUAL_PROGRAM, "-n", "--size", "64x48", "--fps", "200", "--seconds", "3", "--trace",
       Path("fifo"), "--screenshot", Path("s.png"), "--record", Path("r.webp"), "/S"},
      Path("err.txt"));
  const int fifo = open(Path("fifo").c_str(), O_RDONLY);
  ASSERT_GE(fifo, 0);
  char buffer[65536];
  // The first bytes of the trace: every output is open, and the run waits.
  ASSERT_GT(read(fifo, buffer, sizeof buffer), 0);
  Write("r.webp", "theirs");
  while (read(fifo, buffer, sizeof buffer) > 0) {
  }
  close(fifo);
  EXPECT_EQ(WaitFor(pid), 2);
  EXPECT_EQ(Read(Path("err.txt")), "bubblefish-virtual: cannot write " + Path("r.webp") +
                                       ": it exists, and --no-clobber keeps it\n");
  EXPECT_EQ(Read(Path("r.webp")), "theirs");
  EXPECT_EQ(Left(dir_), (std::vector<std::string>{"err.txt", "fifo", "r.webp"}));
}

// ---------------------------------------------------------------------------
// Message boxes and a recording on standard output.

TEST_F(InputsAndOutputs, MessageBoxesStayOutOfARecordingOnStandardOutput) {
  const std::string about = "[THIS SAVER CAN NOT BE CONFIGURED !]\n";
  const std::string failure = "[BIG PROBLEMS !]\nSORRY, AN ERROR OCCURED !!\n";
  // A recording of the about box is warned of first, on standard error too.
  const std::string warned =
      "bubblefish-virtual: warning: took nothing as the saver's command line, which shows the "
      "about box: --record records that; put /S after the options to record the saver\n" +
      about;
  const struct {
    std::vector<std::string> args;
    int status;
    std::string box;  // what standard error starts with
    const char* kind;
  } cases[] = {
      {{"--record", "/dev/stdout", "--record-format", "webp"}, 0, warned, "RIFF"},
      {{"--record", "/dev/stdout", "--record-format", "gif"}, 0, warned, "GIF8"},
      {{"--record", "/dev/stdout", "--record-format", "webp", "--fail", "CreateCompatibleBitmap",
        "/S"},
       18,
       failure,
       "RIFF"},
      {{"--record", "/dev/fd/1", "--record-format", "png", "--fail", "CreateCompatibleBitmap",
        "/S"},
       18,
       failure,
       "\x89PNG"},
      {{"--trace", Path("out.txt"), "--fail", "CreateCompatibleBitmap", "/S"},
       18,
       failure,
       "LoadIcon"},
  };
  const std::string outPath = Path("out.txt");
  for (const auto& c : cases) {
    std::vector<std::string> args = {"--size", "32x24", "--seconds", "0.5"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    fs::remove(outPath);
    const ProgramResult r = RunReal(args, [outPath] {
      const int fd = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      dup2(fd, 1);
      close(fd);
    });
    EXPECT_EQ(r.status, c.status) << c.args[1] << ": " << r.err;
    EXPECT_EQ(r.err.substr(0, c.box.size()), c.box) << c.args[1];
    const std::string got = Read(outPath);
    EXPECT_EQ(got.rfind(c.kind, 0), 0u) << c.args[1] << ": " << got.substr(0, 40);
    EXPECT_EQ(got.find("[BIG PROBLEMS"), std::string::npos);
    EXPECT_EQ(got.find("[THIS SAVER"), std::string::npos);
    if (std::strcmp(c.kind, "RIFF") == 0) {
      EXPECT_TRUE(WholeRiff(got)) << c.args[1];
    }
  }
  // Standard output that is no output still gets them.
  ASSERT_EQ(Run({"--size", "32x24", "--seconds", "0.5", "--record", Path("r.webp")}), 0);
  EXPECT_EQ(out_.str().rfind(about, 0), 0u) << out_.str();
}

// ---------------------------------------------------------------------------
// Outputs that cannot be written, found before the run.

TEST_F(InputsAndOutputs, AnOutputThatCannotBeReplacedFailsAtOnce) {
  if (geteuid() != 0) {
    GTEST_SKIP() << "needs root, to give a file to one user and run as another";
  }
  // A sticky folder, as /tmp is, with root's file in it that anyone may
  // write but only root may replace; and a folder nobody may write in.
  fs::create_directory(Path("sticky"));
  ASSERT_EQ(chmod(Path("sticky").c_str(), 01777), 0);
  ASSERT_EQ(chmod(dir_.c_str(), 0755), 0);
  for (const char* name : {"sticky/r.webp", "sticky/t.txt"}) {
    Write(name, "root's");
    ASSERT_EQ(chmod(Path(name).c_str(), 0666), 0);
  }
  const std::string readOnly = Path("read-only.webp");
  Write("read-only.webp", "kept");
  const std::string replaced =
      ": Operation not permitted (it is another user's file in a sticky folder, which only they "
      "may replace)\n";
  const struct {
    const char* name;
    std::vector<std::string> outputs;
    std::function<void()> inChild;
    std::string err;
  } cases[] = {
      {"a recording over another user's file in a sticky folder",
       {"--record", Path("sticky/r.webp")},
       AsNobody(),
       "bubblefish-virtual: cannot write " + Path("sticky/r.webp") + replaced},
      {"a trace there, beside a new recording",
       {"--record", Path("sticky/new.webp"), "--trace", Path("sticky/t.txt")},
       AsNobody(),
       "bubblefish-virtual: cannot write " + Path("sticky/t.txt") + replaced},
      {"a descriptor open only to read",
       {"--record", "/dev/fd/5", "--record-format", "webp"},
       [readOnly] {
         const int fd = open(readOnly.c_str(), O_RDONLY);
         dup2(fd, 5);
         close(fd);
       },
       "bubblefish-virtual: cannot write /dev/fd/5: Bad file descriptor\n"},
      {"standard output open only to read",
       {"--trace", "/proc/self/fd/1"},
       [readOnly] {
         const int fd = open(readOnly.c_str(), O_RDONLY);
         dup2(fd, 1);
         close(fd);
       },
       "bubblefish-virtual: cannot write /proc/self/fd/1: Bad file descriptor\n"},
  };
  for (const auto& c : cases) {
    const ProgramResult r = RunRefusedAtOnce(c.outputs, c.inChild);
    EXPECT_EQ(r.status, 2) << c.name << ": " << r.err;
    EXPECT_EQ(r.err, c.err) << c.name;
    EXPECT_EQ(Left(Path("sticky")), (std::vector<std::string>{"r.webp", "t.txt"})) << c.name;
    EXPECT_EQ(Read(Path("sticky/r.webp")), "root's");
    EXPECT_EQ(Read(readOnly), "kept");
  }
  // The owner of the file, or of the folder, may replace it.
  ASSERT_EQ(chown(Path("sticky/t.txt").c_str(), 65534, 65534), 0);
  const ProgramResult own = RunReal(
      {"--size", "16x16", "--seconds", "0.1", "--trace", Path("sticky/t.txt"), "/S"}, AsNobody());
  EXPECT_EQ(own.status, 18) << own.err;
  EXPECT_NE(Read(Path("sticky/t.txt")), "root's");
}

// The inode flags that forbid replacing a file, or any name in a folder, set
// and taken off again however the test ends.
class AppendOnly {
 public:
  explicit AppendOnly(std::string path) : path_(std::move(path)) { set_ = Set(FS_APPEND_FL); }
  ~AppendOnly() {
    if (set_) {
      Set(0);
    }
  }
  bool IsSet() const { return set_; }

 private:
  bool Set(int flags) {
    const int fd = open(path_.c_str(), O_RDONLY | O_NONBLOCK);
    const bool done = fd >= 0 && ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
    if (fd >= 0) {
      close(fd);
    }
    return done;
  }
  std::string path_;
  bool set_ = false;
};

TEST_F(InputsAndOutputs, AnAppendOnlyFileOrFolderFailsAtOnce) {
  Write("t.txt", "kept");
  fs::create_directory(Path("d"));
  const AppendOnly file(Path("t.txt"));
  const AppendOnly folder(Path("d"));
  if (!file.IsSet() || !folder.IsSet()) {
    GTEST_SKIP() << "cannot make a file append-only here (" << std::strerror(errno)
                 << "): it needs root and a filesystem that keeps the flag";
  }
  const struct {
    std::string path;
    std::string why;
  } cases[] = {
      {Path("t.txt"), "the file is append-only or immutable"},
      {Path("d/new.txt"), "its folder is append-only or immutable"},
  };
  for (const auto& c : cases) {
    const ProgramResult r = RunRefusedAtOnce({"--trace", c.path}, nullptr);
    EXPECT_EQ(r.status, 2) << c.path << ": " << r.err;
    EXPECT_EQ(r.err, "bubblefish-virtual: cannot write " + c.path + ": Operation not permitted (" +
                         c.why + ")\n");
  }
  EXPECT_EQ(Read(Path("t.txt")), "kept");
  EXPECT_EQ(Left(Path("d")), std::vector<std::string>{}) << "no temporary left";
}

// ---------------------------------------------------------------------------
// Link loops.

TEST_F(InputsAndOutputs, ALinkLoopOrTooLongAChainIsNoOutput) {
  fs::create_symlink("b", Path("a"));
  fs::create_symlink("a", Path("b"));
  // A chain of 41 links and one of 40, to names that do not exist yet.
  for (int i = 0; i <= 40; i++) {
    fs::create_symlink(i == 40 ? "long-end.txt" : "l" + std::to_string(i + 1),
                       Path("l" + std::to_string(i)));
  }
  for (int i = 0; i < 40; i++) {
    fs::create_symlink(i == 39 ? "short-end.txt" : "m" + std::to_string(i + 1),
                       Path("m" + std::to_string(i)));
  }
  const std::string loop = ": Too many levels of symbolic links\n";
  for (const std::string name : {"a", "l0"}) {
    for (const char* option : {"--trace", "--record"}) {
      std::vector<std::string> args = {"--size", "16x16", "--seconds", "0.1", option, Path(name)};
      if (std::strcmp(option, "--record") == 0) {
        args.insert(args.end(), {"--record-format", "png"});
      }
      args.push_back("/S");
      EXPECT_EQ(Run(args), 2) << name << " " << option;
      EXPECT_EQ(err_.str(), "bubblefish-virtual: cannot write " + Path(name) + loop);
      EXPECT_TRUE(fs::is_symlink(Path(name))) << name;
    }
  }
  EXPECT_FALSE(fs::exists(Path("long-end.txt")));
  // Forty links are followed to their end, where the output is made.
  EXPECT_EQ(Run({"--size", "16x16", "--seconds", "0.1", "--trace", Path("m0"), "/S"}), 18)
      << err_.str();
  EXPECT_TRUE(fs::is_symlink(Path("m0")));
  EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(Path("short-end.txt"))));
  for (const std::string& name : Files()) {
    EXPECT_EQ(name.find(".tmp"), std::string::npos) << name;
  }
}

// ---------------------------------------------------------------------------
// Scripts with CR line ends.

TEST_F(InputsAndOutputs, EveryLineEndEndsAScriptLine) {
  const struct {
    std::string script;
    std::vector<uint64_t> times;  // of the events, or empty for the error
    std::string err;
  } cases[] = {
      {"# moves\r1 move 3 4\r2 move 5 6\r", {1000, 2000}, ""},
      {"# moves\r\n1 move 3 4\r\n2 move 5 6\r\n", {1000, 2000}, ""},
      {"# moves\n1 move 3 4\n2 move 5 6", {1000, 2000}, ""},
      {"1 move 3 4\r\r\n2 move 5 6 # and on\r", {1000, 2000}, ""},
      {"# moves\r1 move 3 4\rnow move 1 1\r",
       {},
       "@:3: expected a time in seconds from 0 to 10000000 first, not 'now'"},
      {"# moves\r\n\r\n1 move 3 4\r\nnow\r\n",
       {},
       "@:4: expected a time in seconds from 0 to 10000000 first, not 'now'"},
  };
  for (const auto& c : cases) {
    Write("s.txt", c.script);
    for (const bool fromFile : {true, false}) {
      std::vector<InputEvent> events;
      std::string error;
      const bool ok = fromFile ? ReadInputScript(Path("s.txt"), &events, &error)
                               : ParseInputScript(c.script, Path("s.txt"), &events, &error);
      EXPECT_EQ(ok, c.err.empty()) << c.script << ": " << error;
      EXPECT_EQ(error, Replace(c.err, "@", Path("s.txt"))) << c.script;
      std::vector<uint64_t> times;
      for (const InputEvent& e : events) {
        times.push_back(e.atMs);
      }
      EXPECT_EQ(times, c.times) << c.script;
    }
  }
}

// ---------------------------------------------------------------------------
// Threads and options that do nothing.

TEST_F(InputsAndOutputs, AnMp4WithoutThreadsSaysSo) {
  // With one process of its user allowed, the program itself (as nobody
  // when the tests run as root, whom the limit does not bind).
  ASSERT_EQ(chmod(dir_.c_str(), 0777), 0);
  const ProgramResult r = RunReal(
      {"--size", "640x480", "--seconds", "0.5", "--record", Path("r.mp4"), "/S"}, AsNobody([] {
        const rlimit one{1, 1};
        setrlimit(RLIMIT_NPROC, &one);
        // A sanitizer's leak check at the end needs a thread of its own.
        const char* asan = std::getenv("ASAN_OPTIONS");
        setenv("ASAN_OPTIONS",
               (std::string(asan != nullptr ? asan : "") + ":detect_leaks=0").c_str(), 1);
      }));
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.err,
            "bubblefish-virtual: cannot start the H.264 encoder: cannot start its 4 threads: "
            "Resource temporarily unavailable\n");
  EXPECT_FALSE(fs::exists(Path("r.mp4")));
}

TEST_F(InputsAndOutputs, OptionsOfAnOutputNotAskedForAreRefused) {
  const struct {
    std::vector<std::string> args;
    std::string err;
  } cases[] = {
      {{"--record-format", "webp"}, "--record-format shapes a recording, and no --record is given"},
      {{"--memory", "64M"}, "--memory shapes a recording, and no --record is given"},
      {{"--jobs", "2"}, "--jobs shapes a recording, and no --record is given"},
      {{"--record-rate", "10"}, "--record-rate shapes a recording, and no --record is given"},
      {{"--trace-limit", "1M", "--record", "r.webp"},
       "--trace-limit bounds a trace, and no --trace is given"},
      {{"--jobs", "2", "--trace", "t.txt"}, "--jobs shapes a recording, and no --record is given"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args = c.args;
    args.push_back("/S");
    EXPECT_EQ(Run(args), 2) << c.err;
    EXPECT_EQ(err_.str(), "bubblefish-virtual: " + c.err + "\n");
    EXPECT_EQ(Files(), std::vector<std::string>{});
  }
  // With what they shape, they are taken; and help is help.
  EXPECT_EQ(Run({"--size", "16x16", "--seconds", "0.1", "--jobs", "2", "--memory", "64M",
                 "--record-rate", "10", "--record-format", "webp", "--record", Path("r"),
                 "--trace-limit", "1M", "--trace", Path("t.txt"), "/S"}),
            18)
      << err_.str();
  EXPECT_EQ(Run({"--jobs", "2", "--help"}), 0);
}

}  // namespace
}  // namespace bf
