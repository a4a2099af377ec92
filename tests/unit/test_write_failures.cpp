// Writes that fail, for each encoder and each kind of output: the output's
// stream keeps to stdio's contract and to its first failure, and every
// encoder lets go of an output that failed without touching it again. The
// faults these find live inside glibc's stdio, where AddressSanitizer does
// not look: a guard page, and valgrind, do.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "platform/system/output_file.h"
#include "run_program.h"

namespace bf {
namespace {

using test::ProgramResult;
using test::RunProgram;

// Checks in a child process of its own, which exits 0 when they hold: a
// fault there fails the test instead of ending the suite.
#define EXPECT_IN_CHILD(body) EXPECT_EXIT(body, ::testing::ExitedWithCode(0), "")

// `size` bytes of 'x' that end where a page that cannot be read begins.
const char* BytesBeforeAGuardPage(size_t size) {
  const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
  const size_t span = (size + page - 1) / page * page;
  auto* base = static_cast<char*>(
      mmap(nullptr, span + 4 * page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
  if (base == MAP_FAILED || mprotect(base + span, 4 * page, PROT_NONE) != 0) {
    std::abort();
  }
  char* data = base + span - size;
  std::memset(data, 'x', size);
  return data;
}

TEST(OutputStream, AFailedWriteReadsNothingPastTheCallersBytes) {
  // Each size through the stream's buffer and past it, to a device that
  // refuses every write: stdio must be told 0 bytes were written, never -1,
  // or it goes on reading past what it was given.
  for (const size_t size :
       {size_t{1}, size_t{4096}, size_t{65535}, size_t{65536}, size_t{65537}, size_t{200000}}) {
    EXPECT_IN_CHILD(([size] {
      const char* data = BytesBeforeAGuardPage(size);
      OutputFile out("/dev/full");
      std::string error;
      if (!out.Open(&error)) {
        std::fprintf(stderr, "%s\n", error.c_str());
        std::exit(1);
      }
      for (int i = 0; i < 3; i++) {
        if (std::fwrite(data, 1, size, out.Stream()) > size) {
          std::exit(2);
        }
      }
      const bool closed = out.Close(&error);
      std::exit(!closed && error == "cannot write /dev/full: No space left on device" ? 0 : 3);
    }()));
  }
}

class OutputFolder : public test::TemporaryFolderTest {
 protected:
  std::string Path(const std::string& name) const { return (dir_ / name).string(); }
};

TEST_F(OutputFolder, AFailedWriteIsTheLastThatReachesTheFile) {
  // A file size limit stops a write partway; once it is lifted nothing more
  // may land after the gap, and the reason is the first failure's.
  const std::string path = Path("out.bin");
  EXPECT_IN_CHILD(([path] {
    signal(SIGXFSZ, SIG_IGN);
    OutputFile out(path);
    std::string error;
    if (!out.Open(&error)) {
      std::exit(1);
    }
    const rlimit low{100000, RLIM_INFINITY};
    const rlimit high{RLIM_INFINITY, RLIM_INFINITY};
    const std::vector<char> bytes(150000, 'x');
    setrlimit(RLIMIT_FSIZE, &low);
    std::fwrite(bytes.data(), 1, bytes.size(), out.Stream());
    std::fflush(out.Stream());
    setrlimit(RLIMIT_FSIZE, &high);
    std::fwrite(bytes.data(), 1, bytes.size(), out.Stream());
    std::fflush(out.Stream());
    struct stat st {};
    if (fstat(out.Descriptor(), &st) != 0 || st.st_size != 100000) {
      std::fprintf(stderr, "%lld bytes\n", static_cast<long long>(st.st_size));
      std::exit(2);
    }
    const bool closed = out.Close(&error);
    std::exit(!closed && error == "cannot write " + path + ": File too large" ? 0 : 3);
  }()));
  EXPECT_EQ(FilesBelow(dir_), std::vector<std::string>{});
}

TEST(OutputStream, ADescriptorThatDoesNotBlockIsWaitedFor) {
  // A pipe set not to block (as some parents leave one) fills up while its
  // reader is slow: the writer waits for room rather than fail.
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  ASSERT_EQ(fcntl(fds[1], F_SETFL, fcntl(fds[1], F_GETFL) | O_NONBLOCK), 0);
  size_t got = 0;
  std::thread reader([&got, in = fds[0]] {
    char buffer[4096];
    ssize_t n;
    while ((n = read(in, buffer, sizeof buffer)) > 0) {
      got += static_cast<size_t>(n);
      usleep(100);
    }
  });
  OutputFile out("/dev/fd/" + std::to_string(fds[1]));
  std::string error;
  ASSERT_TRUE(out.Open(&error)) << error;
  close(fds[1]);
  const std::vector<char> bytes(1 << 20, 'x');
  EXPECT_EQ(std::fwrite(bytes.data(), 1, bytes.size(), out.Stream()), bytes.size());
  EXPECT_TRUE(out.Close(&error)) << error;
  reader.join();
  close(fds[0]);
  EXPECT_EQ(got, bytes.size());
}

// ---------------------------------------------------------------------------
// Every encoder under valgrind, its output failing.

struct FailingOutput {
  const char* format;
  const char* where;  // "full": /dev/full; "pipe": a pipe whose reader has gone
};

void PrintTo(const FailingOutput& c, std::ostream* os) {
  *os << c.format << " to " << c.where;
}

std::string NameOf(const ::testing::TestParamInfo<FailingOutput>& info) {
  return std::string(info.param.format) + "_" + info.param.where;
}

class EncoderUnderValgrind : public test::TemporaryFolderTest,
                             public ::testing::WithParamInterface<FailingOutput> {};

TEST_P(EncoderUnderValgrind, LetsGoOfAFailedOutputCleanly) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "valgrind cannot run a program built with AddressSanitizer; the plain build "
                  "runs this";
#endif
  if (!test::OnPath("valgrind")) {
    GTEST_SKIP() << "valgrind is not installed (Debian: apt-get install valgrind)";
  }
  const FailingOutput& c = GetParam();
  int fds[2] = {-1, -1};
  std::string name = "/dev/full";
  if (std::strcmp(c.where, "pipe") == 0) {
    ASSERT_EQ(pipe(fds), 0);
    close(fds[0]);
    name = "/dev/fd/" + std::to_string(fds[1]);
  }
  // Large enough that the encoders write (and fail) while frames come, not
  // only as the file is closed.
  const ProgramResult r =
      RunProgram({"valgrind", "-q", "--error-exitcode=9", BF_VIRTUAL_PROGRAM, "--size", "320x240",
                  "--seconds", "1", "--record", name, "--record-format", c.format, "/S"},
                 dir_);
  if (fds[1] >= 0) {
    close(fds[1]);
  }
  EXPECT_EQ(r.status, 2) << r.err;
  EXPECT_EQ(r.err, "bubblefish-virtual: cannot write " + name + ": " +
                       (fds[1] >= 0 ? "Broken pipe" : "No space left on device") + "\n");
}

INSTANTIATE_TEST_SUITE_P(
    EveryFormat, EncoderUnderValgrind,
    ::testing::Values(FailingOutput{"gif", "full"}, FailingOutput{"gif", "pipe"},
                      FailingOutput{"webp", "full"}, FailingOutput{"webp", "pipe"},
                      FailingOutput{"mp4", "full"}, FailingOutput{"mp4", "pipe"},
                      FailingOutput{"png", "full"}, FailingOutput{"png", "pipe"}),
    NameOf);

}  // namespace
}  // namespace bf
