// bubblefish-virtual: its options, its errors, and the files it writes.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "program_fixture.h"
#include "programs/virtual_runner.h"

namespace bf {
namespace {

namespace fs = std::filesystem;

using Runner = test::ProgramTest;

// Every row runs behind a valid --trace and --screenshot, so an output opened before all the
// options were checked would show up as a file in the directory.
TEST_F(Runner, BadOptionsGetOneLineStatus2AndNoOutput) {
  const std::vector<std::vector<std::string>> cases = {
      {"--size", "0x480"},
      {"--size", "640"},
      {"--size", "640x32768"},
      {"--size", "64x48x2"},
      {"--size"},
      {"--seconds", "-1"},
      {"--seconds", "ten"},
      {"--seconds", "nan"},
      {"--fps", "0"},
      {"--fps", "2.5"},
      {"--fail", "Rectangles"},
      {"--fail", "GetDC:0"},
      {"--fail", "GetDC:x"},
      {"--fps", "100001"},
      {"--seconds", "3601"},
      {"--trace-limit", "0"},
      {"--jobs", "0"},
      {"--jobs", "257"},
      {"--jobs", "two"},
      {"--trace-limit", "5X"},
      {"--bogus"},
      {"--trace"},
      {"--trace", ""},
      {"--record", ""},
      {"--screenshot", ""},
      {"--desktop", ""},
      {"--input", ""},
  };
  for (const auto& args : cases) {
    std::vector<std::string> full = args;
    // The valid options go in front, so {"--fps", "0"} runs as --trace t.txt --screenshot s.png
    // --fps 0 /S.
    full.insert(full.begin(), {"--trace", Path("t.txt"), "--screenshot", Path("s.png")});
    // A trailing "/S" would be taken as the value of a bare --size or --trace, so these two rows
    // must end the command line to have no value.
    const bool lacksValue = args.size() == 1 && (args[0] == "--size" || args[0] == "--trace");
    if (!lacksValue) {
      full.push_back("/S");
    }
    EXPECT_EQ(Run(full), 2) << args[0];
    const std::string message = err_.str();
    // rfind from position 0 can match only at the start, which makes it a prefix test.
    EXPECT_EQ(message.rfind("bubblefish-virtual: ", 0), 0u) << message;
    EXPECT_EQ(std::count(message.begin(), message.end(), '\n'), 1) << message;
    EXPECT_TRUE(Files().empty()) << args[0];
    EXPECT_TRUE(out_.str().empty());
  }
}

TEST_F(Runner, AnOutputThatCannotBeWrittenFailsBeforeTheRun) {
  EXPECT_EQ(Run({"--trace", Path("missing/dir/t.txt"), "/S"}), 2);
  EXPECT_NE(err_.str().find("cannot write"), std::string::npos) << err_.str();
  // The writable screenshot is named before the impossible trace, so the empty directory below
  // also shows that s.png is not left behind.
  EXPECT_EQ(Run({"--screenshot", Path("s.png"), "--trace", Path("nowhere/t.txt"), "/S"}), 2);
  EXPECT_TRUE(Files().empty());
}

// Only a lone "/S" or "-s" reaches status 18; a trailing blank or a second argument gives the
// message box and 0. In the last row "-S" ends the options, so the --seconds after it belongs to
// the saver and its missing value is no error.
TEST_F(Runner, ArgumentsAfterTheOptionsAreJoinedExactly) {
  const struct {
    std::vector<std::string> args;
    int status;
  } cases[] = {
      {{}, 0},
      {{"--", "/S "}, 0},
      {{"/S"}, 18},
      {{"--fps", "20", "-s"}, 18},
      {{"--", "-s"}, 18},
      {{"/S", "x"}, 0},
      {{"--", "--seconds", "1"}, 0},
      {{"-S", "--seconds"}, 0},
  };
  for (const auto& c : cases) {
    // The time limit keeps the rows that do start the saver short, and stays in front because
    // options are read only before the saver's arguments.
    std::vector<std::string> args = {"--seconds", "0.5"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    EXPECT_EQ(Run(args), c.status) << testing::PrintToString(c.args);
    if (c.status == 0) {
      EXPECT_EQ(out_.str().rfind("[THIS SAVER CAN NOT BE CONFIGURED !]\nThis is kEb's", 0), 0u)
          << out_.str();
    } else {
      EXPECT_EQ(out_.str(), "");
    }
  }
}

TEST_F(Runner, FailureBoxIsPrintedAndTheStatusIs18) {
  EXPECT_EQ(Run({"--fail", "CreateCompatibleBitmap", "/S"}), 18);
  EXPECT_EQ(out_.str(), "[BIG PROBLEMS !]\nSORRY, AN ERROR OCCURED !!\n");
  // A normal run ends with 18 as well, so only the printed box tells a failure from a run where
  // the chosen call never came.
  EXPECT_EQ(Run({"--fail", "CreateCompatibleBitmap:2", "--seconds", "0.2", "/S"}), 18);
  EXPECT_EQ(out_.str(), "") << "only the second call fails, and there is none";
}

TEST_F(Runner, TraceAndScreenshotAreWrittenAndRepeatable) {
  const std::vector<std::string> args = {"--size",       "200x150",     "--seconds",
                                         "1.5",          "--trace",     Path("a.txt"),
                                         "--screenshot", Path("a.png"), "/S"};
  ASSERT_EQ(Run(args), 18) << err_.str();
  std::vector<std::string> again = args;
  // Indexes 5 and 7 are the values of --trace and --screenshot; keep them in step with the list
  // above.
  again[5] = Path("b.txt");
  again[7] = Path("b.png");
  ASSERT_EQ(Run(again), 18) << err_.str();
  EXPECT_EQ(Files(), (std::vector<std::string>{"a.png", "a.txt", "b.png", "b.txt"}));
  const std::string trace = Read(Path("a.txt"));
  EXPECT_EQ(trace.rfind("LoadIcon(11, 1) = 13\n", 0), 0u);
  // Metric 0 is the screen width, here the 200 of 200x150.
  EXPECT_NE(trace.find("GetSystemMetrics(0) = 200\n"), std::string::npos);
  // Equal bytes mean that nothing differing between runs, such as the output path, may enter the
  // trace.
  EXPECT_EQ(trace, Read(Path("b.txt")));
  const std::string png = Read(Path("a.png"));
  EXPECT_EQ(png.substr(0, 8), "\x89PNG\r\n\x1a\n");
  EXPECT_EQ(png, Read(Path("b.png")));
}

TEST_F(Runner, HelpNamesEveryOption) {
  EXPECT_EQ(Run({"--help"}), 0);
  // The last two entries are not options: they check that the help also covers a call name for
  // --fail and the exit statuses.
  for (const char* option : {"--size", "--seconds", "--fps", "--trace", "--trace-limit",
                             "--screenshot", "--fail", "CreateCompatibleBitmap", "Exit status"}) {
    EXPECT_NE(out_.str().find(option), std::string::npos) << option;
  }
}

}  // namespace
}  // namespace bf
