// bubblefish-virtual's outputs: written whole or not at all, into place all
// together, never replacing a device, a pipe or a link, and cleaned up after
// every signal that ends the process.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>
#include <webp/demux.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <future>
#include <thread>

#include "platform/system/quote.h"
#include "program_fixture.h"
#include "xvfb.h"

namespace bf {
namespace {

namespace fs = std::filesystem;

using Outputs = test::ProgramTest;
using test::ReadAll;

// Frames in a complete animated WebP, or -1 when it is not one.
int WebpFrames(const std::string& bytes) {
  // A RIFF file holds its tag, then a 32-bit little-endian size that leaves out the first 8 bytes:
  // a file of 100 bytes must say 92. One cut short or with bytes after its end gives -1. The
  // length test comes first, as the size is read from offset 4.
  if (bytes.size() < 12 || bytes.compare(0, 4, "RIFF") != 0 ||
      static_cast<size_t>(*reinterpret_cast<const uint32_t*>(bytes.data() + 4)) + 8 !=
          bytes.size()) {
    return -1;
  }
  // WebPData only points into `bytes`, and the demuxer reads through it, so the count is taken
  // while both are alive and before WebPDemuxDelete.
  WebPData data = {reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()};
  WebPDemuxer* demux = WebPDemux(&data);
  if (demux == nullptr) {
    return -1;
  }
  const int frames = static_cast<int>(WebPDemuxGetI(demux, WEBP_FF_FRAME_COUNT));
  WebPDemuxDelete(demux);
  return frames;
}

// The base of Args: a small picture and half a second, so that a test can afford a run for each
// case.
const std::vector<std::string> kShort = {"--size", "64x48", "--seconds", "0.5"};

// Puts the caller's options after the size and length and closes with /S: {"--trace", f} becomes
// --size 64x48 --seconds 0.5 --trace f /S.
std::vector<std::string> Args(std::vector<std::string> more) {
  std::vector<std::string> args = kShort;
  args.insert(args.end(), more.begin(), more.end());
  args.push_back("/S");
  return args;
}

TEST_F(Outputs, DevicesFifosAndDescriptorsAreWrittenDirectly) {
  // The same run into a plain file gives the text that the FIFO and the pipes must deliver byte
  // for byte, which holds only while equal arguments give equal traces. It is removed again so
  // that the list of files at the end shows only what the later runs left.
  ASSERT_EQ(Run(Args({"--trace", Path("reference.txt")})), 18);
  const std::string reference = Read(Path("reference.txt"));
  fs::remove(Path("reference.txt"));

  // A character device: a node of its own, as root; else the system's.
  std::string null = "/dev/null", full = "/dev/full";
  // Device 1, 3 is Linux's null and 1, 7 its full. Root could replace the machine's own /dev/null
  // by a rename onto it; with nodes in the test's directory such a failure stays there. Without
  // the right to make nodes, mknod fails and the system's devices serve.
  if (mknod(Path("null").c_str(), S_IFCHR | 0666, makedev(1, 3)) == 0 &&
      mknod(Path("full.webp").c_str(), S_IFCHR | 0666, makedev(1, 7)) == 0) {
    null = Path("null");
    full = Path("full.webp");
  }
  EXPECT_EQ(Run(Args({"--trace", null})), 18) << err_.str();
  // A full device takes the open and refuses the write with ENOSPC, so the error arises from
  // writing, and the run must report it with 2.
  EXPECT_EQ(Run(Args({"--record", full})), 2);
  EXPECT_NE(err_.str().find("No space left on device"), std::string::npos) << err_.str();
  // An output renamed into place would have left a regular file under the device's name.
  for (const std::string& device : {null, full}) {
    struct stat st {};
    ASSERT_EQ(stat(device.c_str(), &st), 0);
    EXPECT_TRUE(S_ISCHR(st.st_mode)) << device << " is still the device";
  }

  // A FIFO, and a descriptor named through /proc/self/fd and /dev/fd.
  ASSERT_EQ(mkfifo(Path("fifo").c_str(), 0600), 0);
  // Opening a FIFO to read blocks until a writer opens it, and the other way round, so the reader
  // has to wait on a thread of its own while Run writes from this one.
  auto fifo = std::async(std::launch::async, [this] {
    const int fd = open(Path("fifo").c_str(), O_RDONLY);
    return ReadAll(fd).get();
  });
  EXPECT_EQ(Run(Args({"--trace", Path("fifo")})), 18);
  EXPECT_EQ(fifo.get(), reference);
  struct stat st {};
  ASSERT_EQ(stat(Path("fifo").c_str(), &st), 0);
  EXPECT_TRUE(S_ISFIFO(st.st_mode));
  // The number is a descriptor of this process, and the path leads to the pipe only where that
  // descriptor is open. There is no directory entry beside which a temporary could be made and
  // renamed.
  for (const char* prefix : {"/proc/self/fd/", "/dev/fd/"}) {
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    auto got = ReadAll(fds[0]);
    EXPECT_EQ(Run(Args({"--trace", prefix + std::to_string(fds[1])})), 18) << err_.str();
    // The reader sees the end only when the last writing descriptor is closed; asking for `got`
    // before this would wait for ever.
    close(fds[1]);
    EXPECT_EQ(got.get(), reference) << prefix;
  }
  EXPECT_EQ(Files(), null == Path("null") ? (std::vector<std::string>{"fifo", "full.webp", "null"})
                                          : (std::vector<std::string>{"fifo"}))
      << "nothing else written beside them";
}

TEST_F(Outputs, LinksAreFollowedAndFilesKeepTheirMode) {
  // The links hold relative targets, which are resolved from the directory the link is in.
  // chain.png takes two steps, by link.txt to real/old.txt, and dangling.txt names a file that the
  // run has to create.
  fs::create_directory(Path("real"));
  Write("real/old.txt", "the old trace");
  ASSERT_EQ(chmod(Path("real/old.txt").c_str(), 0640), 0);
  fs::create_symlink("real/old.txt", Path("link.txt"));
  fs::create_symlink("real/new.txt", Path("dangling.txt"));
  fs::create_symlink("link.txt", Path("chain.png"));
  // With ".txt" this makes 255 bytes, the longest name common Linux file systems take. A temporary
  // named by adding a suffix to the whole name would not fit.
  const std::string longName(251, 'n');
  const struct {
    std::string given, written;
  } cases[] = {
      {"link.txt", "real/old.txt"},
      {"dangling.txt", "real/new.txt"},
      {"chain.png", "real/old.txt"},
      {longName + ".txt", longName + ".txt"},
  };
  for (const auto& c : cases) {
    const bool png = c.given.ends_with(".png");
    ASSERT_EQ(Run(Args({png ? "--screenshot" : "--trace", Path(c.given)})), 18)
        << c.given << ": " << err_.str();
    // Read within the loop, since link.txt and chain.png end at the same file: the PNG of the
    // third case replaces the trace of the first. A PNG is known by its first 4 bytes, a trace by
    // the 8 letters of its first call.
    EXPECT_EQ(Read(Path(c.written)).substr(0, png ? 4 : 8), png ? "\x89PNG" : "LoadIcon")
        << c.given;
  }
  // A rename onto the given name, instead of onto what it leads to, would have turned the link
  // into a regular file.
  for (const char* link : {"link.txt", "dangling.txt", "chain.png"}) {
    EXPECT_TRUE(fs::is_symlink(Path(link))) << link << " is still a link";
  }
  struct stat st {};
  // By now the file has been written twice, through link.txt and through chain.png, and 0640 must
  // have outlived both.
  ASSERT_EQ(stat(Path("real/old.txt").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u) << "the replaced file keeps its mode";
  // A default-made directory_iterator is the end, so equality here would mean an empty directory.
  EXPECT_EQ(fs::directory_iterator(Path("real")) == fs::directory_iterator(), false);
  std::vector<std::string> real;
  for (const auto& e : fs::directory_iterator(Path("real")))
    real.push_back(e.path().filename());
  // Directory order is unspecified, so the names are sorted before they are compared.
  std::sort(real.begin(), real.end());
  EXPECT_EQ(real, (std::vector<std::string>{"new.txt", "old.txt"})) << "no temporaries left";
}

TEST_F(Outputs, TwoOutputsOnOneFileAreABadOption) {
  // `d` has to exist for d/../b.png to resolve. The b and c files do not exist, so those pairs can
  // be matched only by their resolved paths; alias.png and hard.png are other names of a.webp,
  // which does exist, and a hard link shares no path with it, only the inode.
  fs::create_directory(Path("d"));
  fs::create_symlink("a.webp", Path("alias.png"));
  Write("a.webp", "");
  fs::create_hard_link(Path("a.webp"), Path("hard.png"));
  const std::vector<std::vector<std::string>> cases = {
      {"--trace", Path("b.webp"), "--record", Path("b.webp")},
      {"--trace", Path("b.png"), "--screenshot", Path("d/../b.png")},
      {"--screenshot", Path("./c.png"), "--record", Path("d/.././c.png")},
      {"--trace", Path("a.webp"), "--screenshot", Path("alias.png")},
      {"--record", Path("a.webp"), "--screenshot", Path("hard.png")},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Run(Args(c)), 2) << c[1] << " " << c[3];
    EXPECT_NE(err_.str().find("name the same file"), std::string::npos) << err_.str();
    // The same four names after each case: the refusal comes before an output or a temporary is
    // made.
    EXPECT_EQ(Files(), (std::vector<std::string>{"a.webp", "alias.png", "d", "hard.png"}));
  }
  // Still empty, so the refused runs did not write through either of its other names.
  EXPECT_EQ(Read(Path("a.webp")), "");
}

// Checked before the run: an hour-long run would end this test by timeout.
TEST_F(Outputs, AnUnwritableTargetFailsBeforeTheRun) {
  // dir.txt serves twice: as a target that is a directory, and as the existing step in
  // dir.txt/../none/s.png, where only `none` is absent.
  fs::create_directory(Path("dir.webp"));
  fs::create_directory(Path("dir.txt"));
  const struct {
    std::vector<std::string> args;
    std::string reason;
  } cases[] = {
      {{"--record", Path("dir.webp")}, "Is a directory"},
      {{"--trace", Path("dir.txt")}, "Is a directory"},
      {{"--trace", Path("none/t.txt")}, "No such file or directory"},
      {{"--screenshot", Path("dir.txt/../none/s.png")}, "No such file or directory"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args = c.args;
    args.insert(args.begin(), {"--seconds", "3600"});
    args.push_back("/S");
    EXPECT_EQ(Run(args), 2);
    // The path is shown as it was given, with its ".." kept, and the reason is the system's own
    // text for the error.
    EXPECT_EQ(err_.str(), "bubblefish-virtual: cannot write " + c.args[1] + ": " + c.reason + "\n");
  }
  EXPECT_EQ(Files(), (std::vector<std::string>{"dir.txt", "dir.webp"}));
}

TEST_F(Outputs, ShortRunsGiveAValidRecording) {
  const std::vector<std::vector<std::string>> cases = {
      {"--seconds", "0"},
      {"--seconds", "0.05"},
      {"--seconds", "0.08"},
      {"--seconds", "0.3"},
      {"--fps", "1", "--seconds", "1"},
      {"--fps", "1", "--seconds", "3"},
  };
  // Each run writes over the files of the one before. WebpFrames gives -1 for a broken file, so at
  // least 1 asks for both a whole file and a picture in it, even for a run of 0 seconds.
  for (const auto& c : cases) {
    std::vector<std::string> args = {"--size",       "64x48",   "--record",
                                     Path("r.webp"), "--trace", Path("t.txt")};
    args.insert(args.end(), c.begin(), c.end());
    args.push_back("/S");
    ASSERT_EQ(Run(args), 18) << c.back() << ": " << err_.str();
    EXPECT_GE(WebpFrames(Read(Path("r.webp"))), 1) << c.back();
    EXPECT_EQ(Files(), (std::vector<std::string>{"r.webp", "t.txt"}));
  }
}

// The program itself, as a process, with its standard output on `out` and
// its standard error on `err` (else /dev/null), and no core dump.
pid_t StartProgram(const std::vector<std::string>& args, int out = -1, int err = -1) {
  std::vector<std::string> full = {BF_VIRTUAL_PROGRAM};
  full.insert(full.end(), args.begin(), args.end());
  const pid_t pid = fork();
  if (pid == 0) {
    // Resource limits outlast exec, so this set in the child holds for the program and leaves the
    // test process alone.
    const rlimit noCore = {0, 0};
    setrlimit(RLIMIT_CORE, &noCore);
    const int devnull = open("/dev/null", O_RDWR);
    dup2(out >= 0 ? out : devnull, 1);
    dup2(err >= 0 ? err : devnull, 2);
    test::ExecArgs(full);
  }
  // The caller owns the child and has to wait for it, or it stays as a zombie.
  return pid;
}

// The trace's temporary file has grown past `bytes`: the run is under way.
bool TraceUnderWay(const fs::path& dir, uintmax_t bytes) {
  // Looks for a name that begins with t.txt.tmp, so it serves only runs that trace to t.txt in
  // `dir`. A directory that cannot be opened counts as not yet, and the wait goes on to its limit.
  return test::WaitFor(
      [&] {
        std::error_code ec;
        for (const auto& e : fs::directory_iterator(dir, ec)) {
          if (e.path().filename().string().rfind("t.txt.tmp", 0) == 0 && e.file_size(ec) > bytes) {
            return true;
          }
        }
        return false;
      },
      20000);
}

// An hour is far longer than these tests wait, so a run with these options ends by what the test
// does to it, not by finishing.
const std::vector<std::string> kLong = {"--size", "160x120", "--seconds", "3600"};

TEST_F(Outputs, EveryEndingSignalRemovesTheTemporaries) {
  struct Case {
    int signal;
    bool fault;  // ends by the signal itself (or a sanitizer's report)
  };
  // A first SIGINT or SIGTERM finishes the outputs instead: put in place
  // whole, with no temporary beside them either.
  const Case cases[] = {{SIGINT, false},  {SIGTERM, false},  {SIGHUP, false},  {SIGQUIT, false},
                        {SIGUSR1, false}, {SIGUSR2, false},  {SIGALRM, false}, {SIGXFSZ, false},
                        {SIGPROF, false}, {SIGRTMIN, false}, {SIGSEGV, true},  {SIGABRT, true}};
  for (const Case& c : cases) {
    std::vector<std::string> args = kLong;
    args.insert(args.end(), {"--trace", Path("t.txt"), "--record", Path("r.webp"), "--screenshot",
                             Path("s.png"), "/S"});
    const pid_t child = StartProgram(args);
    // A signal sent too early could find no temporaries to remove. Past 20000 bytes of trace, the
    // run is well under way.
    ASSERT_TRUE(TraceUnderWay(dir_, 20000)) << strsignal(c.signal);
    kill(child, c.signal);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    // A sanitizer may catch the fault and exit with a code of its own, so only an ordinary success
    // is ruled out here.
    if (c.fault) {
      EXPECT_FALSE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << strsignal(c.signal);
    } else {
      // Dies of the signal itself, as the shell then says 128 + its number.
      ASSERT_TRUE(WIFSIGNALED(status)) << strsignal(c.signal) << ": status " << status;
      EXPECT_EQ(WTERMSIG(status), c.signal) << strsignal(c.signal);
    }
    // These two also die of their signal, checked above, but only after the outputs are in place.
    // The files are then removed, since the next case expects to find the directory empty at its
    // end.
    if (c.signal == SIGINT || c.signal == SIGTERM) {
      EXPECT_EQ(Files(), (std::vector<std::string>{"r.webp", "s.png", "t.txt"}))
          << strsignal(c.signal);
      EXPECT_GE(WebpFrames(Read(Path("r.webp"))), 1) << strsignal(c.signal);
      for (const std::string& name : Files()) {
        fs::remove(Path(name));
      }
      continue;
    }
    // front() would be undefined on an empty list, but the message is built only when the
    // expectation fails, and then there is a name to show.
    EXPECT_TRUE(Files().empty()) << strsignal(c.signal) << " left " << Files().front();
  }
}

TEST_F(Outputs, AClosedPipeIsAWriteErrorLikeAnyOther) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  std::vector<std::string> args = kLong;
  args.insert(args.end(), {"--trace", "/dev/stdout", "--record", Path("r.webp"), "/S"});
  const int errs = open(Path("err.txt").c_str(), O_WRONLY | O_CREAT, 0600);
  // Without this the program would inherit the reading end and keep the pipe open itself, and
  // closing it here would cause no write error.
  fcntl(fds[0], F_SETFD, FD_CLOEXEC);
  const pid_t child = StartProgram(args, fds[1], errs);
  // With this process's writing end closed, the read below returns 0 if the program ends early,
  // instead of blocking.
  close(fds[1]);
  close(errs);
  char some[4096];
  ASSERT_GT(read(fds[0], some, sizeof some), 0) << "the trace flows";
  close(fds[0]);  // as `| head -c 4096` would
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  // The default action of SIGPIPE would kill the process with no message; the test asks for an
  // ordinary exit with 2 and one line.
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 2);
  EXPECT_EQ(Read(Path("err.txt")), "bubblefish-virtual: cannot write /dev/stdout: Broken pipe\n");
  // The recording is given up along with the trace that failed, its temporary too.
  EXPECT_EQ(Files(), std::vector<std::string>{"err.txt"});
}

TEST_F(Outputs, ATraceThatPassesItsLimitStopsTheRun) {
  std::vector<std::string> args = kLong;
  args.insert(args.end(),
              {"--trace", Path("t.txt"), "--trace-limit", "64K", "--record", Path("r.webp"), "/S"});
  const int errs = open(Path("err.txt").c_str(), O_WRONLY | O_CREAT, 0600);
  const pid_t child = StartProgram(args, -1, errs);
  close(errs);
  // 64K is 64 × 1024 = 65536 bytes, as the message says. The wait is bounded because a run that
  // missed its limit would go on for an hour.
  EXPECT_EQ(test::Wait(child, 20000), 2);
  EXPECT_EQ(Read(Path("err.txt")),
            "bubblefish-virtual: the trace would pass its limit of 65536 bytes (see "
            "--trace-limit)\n");
  // Neither a trace cut at the limit nor the recording stays behind.
  EXPECT_EQ(Files(), std::vector<std::string>{"err.txt"});
}

// All outputs go into place together: a signal that abandons them (a
// hang-up), the moment the first appears, finds every one of them already
// complete.
TEST_F(Outputs, AnInterruptAsTheFirstAppearsLeavesAllComplete) {
  const pid_t child =
      StartProgram({"--size", "1280x720", "--seconds", "4", "--trace", Path("t.txt"),
                    "--screenshot", Path("s.png"), "--record", Path("r.webp"), "/S"});
  // Watches for the final names, not the temporaries, so the signal goes out as soon as one of the
  // three is seen in place.
  ASSERT_TRUE(test::WaitFor(
      [&] {
        for (const char* name : {"t.txt", "s.png", "r.webp"}) {
          if (fs::exists(Path(name))) {
            return true;
          }
        }
        return false;
      },
      60000));
  kill(child, SIGHUP);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  // The program may finish before the signal reaches it, so a normal end with 18 is as good. Until
  // waitpid the child's number cannot be given to another process, so the kill cannot hit a
  // stranger.
  EXPECT_TRUE((WIFSIGNALED(status) && WTERMSIG(status) == SIGHUP) ||
              (WIFEXITED(status) && WEXITSTATUS(status) == 18))
      << status;
  EXPECT_EQ(Files(), (std::vector<std::string>{"r.webp", "s.png", "t.txt"}));
  // Names alone would not show that the files are whole, so each is opened: more than one frame,
  // the PNG's first bytes, and the trace's last call.
  EXPECT_GT(WebpFrames(Read(Path("r.webp"))), 1);
  EXPECT_EQ(Read(Path("s.png")).substr(0, 4), "\x89PNG");
  const std::string trace = Read(Path("t.txt"));
  EXPECT_TRUE(trace.ends_with("\nDeleteDC(16) = 1\n")) << "the whole trace, to the tear-down";
}

// The backslash is doubled so that an escape in the result cannot be confused with the same
// characters in the text. Long text keeps 64 characters and gains "...": 100 letters come out as
// 67.
TEST(Printable, EscapesWhatATerminalWouldActOnAndCutsLongText) {
  const struct {
    std::string text, shown;
  } cases[] = {
      {"plain words", "plain words"},
      {"\x1b[2J\x1b]0;title\x07", "\\e[2J\\e]0;title\\x07"},
      {"tab\there\nnew\r", "tab\\there\\nnew\\x0d"},
      {"back\\slash", "back\\\\slash"},
      {"\xc3\xa9t\xc3\xa9 \xe2\x82\xac", "\xc3\xa9t\xc3\xa9 \xe2\x82\xac"},  // UTF-8 stays
      {"\xc3(\xff\xc2\x9b", "\\xc3(\\xff\\xc2\\x9b"},  // broken UTF-8 and a C1 control
      {"\xe0\x80\xaf", "\\xe0\\x80\\xaf"},             // an overlong form
      {std::string(100, 'w'), std::string(64, 'w') + "..."},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Printable(c.text), c.shown);
  }
}

TEST_F(Outputs, MessagesNeverEchoRawBytes) {
  // One script carries a raw escape byte, the other a word of 1048576 letters. The message may
  // quote either, but must stay under 400 bytes with its only newline at the end.
  Write("escape.txt", "1 key \x1b[31mred\n");
  Write("long.txt", "1 " + std::string(1 << 20, 'w') + "\n");
  for (const char* script : {"escape.txt", "long.txt"}) {
    EXPECT_EQ(Run(Args({"--input", Path(script)})), 2);
    const std::string message = err_.str();
    EXPECT_EQ(message.find('\x1b'), std::string::npos) << message;
    EXPECT_LT(message.size(), 400u) << script;
    EXPECT_EQ(std::count(message.begin(), message.end(), '\n'), 1) << message;
  }
  // The same holds for a value from the command line: the escape byte comes back as a backslash
  // and an e.
  EXPECT_EQ(Run({"--size", "\x1b[2J", "/S"}), 2);
  EXPECT_EQ(err_.str(),
            "bubblefish-virtual: --size: '\\e[2J' is not WIDTHxHEIGHT with each from 1 to 32767\n");
}

}  // namespace
}  // namespace bf
