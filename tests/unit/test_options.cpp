// The start-ups' command lines: the one parser both share, bubblefish's
// options and what it hands the saver, bubblefish-virtual's options, and
// both programs run as a user runs them.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>

#include <sstream>
#include <string>
#include <vector>

#include "hardening_fixture.h"
#include "platform/system/machine_speed.h"
#include "program_fixture.h"
#include "programs/desktop_command_line.h"
#include "programs/options.h"
#include "run_program.h"

namespace bf {
namespace {

// Checks command-line reading at three depths, mostly with tables of arguments and the expected
// status, text and fields. The shared parser is called directly with a small rule table, then
// ReadDesktopCommandLine is called with string streams in place of the terminal. The
// VirtualOptions tests go through the fixture's Run, which leaves the run's text in out_ and err_
// and its files in a temporary folder. The last test starts both built programs. The desktop tests
// also depend on XSCREENSAVER_WINDOW, which belongs to the whole process, so they set or clear it
// themselves.
const std::string kVersionLine = "bubblefish " BF_VERSION "\n";
const std::string kVirtualVersionLine = "bubblefish-virtual " BF_VERSION "\n";

// Builds what main would get: a program name in slot 0, then the arguments, so {"/S"} gives a size
// of 2. The pointers borrow from args, which must outlive the result. There is no closing null
// pointer, so the count has to be passed along with the data.
std::vector<const char*> Argv(const std::vector<std::string>& args) {
  std::vector<const char*> argv = {"program"};
  // Bound by reference on purpose: a copy would die at the end of each turn and leave its pointer
  // dangling.
  for (const std::string& a : args) {
    argv.push_back(a.c_str());
  }
  return argv;
}

// A flag left out of a rule keeps its default, so --size takes a value but may come once, and only
// --fail may repeat. An alias is reported under the long name: -h comes back as --help.
constexpr OptionRule kRules[] = {
    {.name = "--help", .alias = "-h"},
    {.name = "--version"},
    {.name = "--size", .takesValue = true},
    {.name = "--fail", .takesValue = true, .repeatable = true},
};

// Options end at the first argument that is not one, or at '--', which is itself dropped. The rest
// is joined with single blanks, and an empty argument still counts: {"", "/S"} becomes " /S". An
// unknown word with one dash, such as -x, starts the saver's part. An option that takes a value
// takes the next argument whatever it looks like, so --size --help sets the size to "--help".
TEST(OptionParser, OurOptionsFirstThenTheSaversCommandLineExactly) {
  const struct {
    std::vector<std::string> args;
    std::string options;  // NAME=VALUE;...
    std::string saver;
  } cases[] = {
      {{}, "", ""},
      {{"/S"}, "", "/S"},
      {{"-S"}, "", "-S"},
      {{"-s"}, "", "-s"},
      {{"/s", "x"}, "", "/s x"},
      {{"/S "}, "", "/S "},
      {{"", "/S"}, "", " /S"},
      {{"-x"}, "", "-x"},
      {{"-hS"}, "", "-hS"},
      {{"-h"}, "--help=;", ""},
      {{"--help", "--version"}, "--help=;--version=;", ""},
      {{"--size", "4x4", "/S"}, "--size=4x4;", "/S"},
      {{"--size=4x4", "-s"}, "--size=4x4;", "-s"},
      {{"--size=a=b"}, "--size=a=b;", ""},
      {{"--size", "--help"}, "--size=--help;", ""},
      {{"--size", "-"}, "--size=-;", ""},
      {{"--", "--help"}, "", "--help"},
      {{"--", "--"}, "", "--"},
      {{"-h", "--", "/S", "--size"}, "--help=;", "/S --size"},
      {{"/S", "--size", "1x1"}, "", "/S --size 1x1"},
      {{"-S", "--bogus", "--"}, "", "-S --bogus --"},
      {{"--fail", "A", "--fail=B:2", "/S"}, "--fail=A;--fail=B:2;", "/S"},
  };
  for (const auto& c : cases) {
    const std::vector<const char*> argv = Argv(c.args);
    ParsedCommandLine line;
    // The parser returns a reason when the line is bad and nothing when it is good; the result
    // itself arrives through the last argument.
    const auto problem =
        ParseCommandLine(static_cast<int>(argv.size()), argv.data(), kRules, &line);
    // The streamed part is evaluated only when the expectation fails, and then there is a problem
    // to dereference.
    EXPECT_FALSE(problem) << *problem;
    std::string options;
    // Flattens the options, in the order given, into one string that the table can hold. An option
    // without a value leaves nothing after its equals sign: -h gives "--help=;".
    for (const ParsedOption& o : line.options) {
      options += std::string(o.name) + "=" + o.value + ";";
    }
    EXPECT_EQ(options, c.options) << testing::PrintToString(c.args);
    EXPECT_EQ(line.saver, c.saver) << testing::PrintToString(c.args);
  }
}

// The parser's reasons carry no program name; the programs put theirs in front, as the later tests
// show. Repeats are found after aliases are resolved, so -h --help names --help. A line break
// inside an unknown option is shown as \n, which keeps the reason on one line.
TEST(OptionParser, BadOptionsAreOneLineReasons) {
  const struct {
    std::vector<std::string> args;
    std::string reason;
  } cases[] = {
      {{"--size"}, "--size needs a value"},
      {{"--size="}, "--size needs a value, not an empty one"},
      {{"--size", ""}, "--size needs a value, not an empty one"},
      {{"--size", "1x1", "--size=2x2"}, "--size given twice"},
      {{"--size=1x1", "--size", "1x1"}, "--size given twice"},
      {{"-h", "--help"}, "--help given twice"},
      {{"--version", "--version"}, "--version given twice"},
      {{"--help=yes"}, "--help takes no value"},
      {{"--bogus"}, "unknown option '--bogus' (see --help)"},
      {{"--bogus=1"}, "unknown option '--bogus' (see --help)"},
      {{"--si", "1x1"}, "unknown option '--si' (see --help)"},  // no abbreviations
      {{"--Size", "1x1"}, "unknown option '--Size' (see --help)"},
      {{"--size", "1x1", "--x\ny"}, "unknown option '--x\\ny' (see --help)"},
  };
  for (const auto& c : cases) {
    const std::vector<const char*> argv = Argv(c.args);
    ParsedCommandLine line;
    const auto problem =
        ParseCommandLine(static_cast<int>(argv.size()), argv.data(), kRules, &line);
    // Stops the test here if there is no reason, because the next line dereferences it.
    ASSERT_TRUE(problem) << testing::PrintToString(c.args);
    EXPECT_EQ(*problem, c.reason);
  }
}

// No status means the start goes on, with the result in start. Status 0 means the answer went to
// out, and 2 means one line of reason went to err. --version answers even when saver arguments
// follow it, while the --xscreensaver options refuse them.
TEST(X11CommandLine, HelpVersionAndTheSaversCommandLineAsGiven) {
  // ReadDesktopCommandLine can take a window from this variable and refuses a malformed one, so a
  // value inherited from the surrounding session must not reach these cases.
  unsetenv("XSCREENSAVER_WINDOW");
  const struct {
    std::vector<std::string> args;
    std::optional<int> status;  // nothing: the saver runs
    std::string saver, out, err;
  } cases[] = {
      {{}, {}, "", "", ""},
      {{"/S"}, {}, "/S", "", ""},
      {{"-S"}, {}, "-S", "", ""},
      {{"-s"}, {}, "-s", "", ""},
      {{"/S "}, {}, "/S ", "", ""},
      {{"/s", "x"}, {}, "/s x", "", ""},
      // -h and -? are help where options are read; after '--' or the
      // saver's first argument they are the saver's.
      {{"--", "-h"}, {}, "-h", "", ""},
      {{"--", "-?"}, {}, "-?", "", ""},
      {{"/S", "-h"}, {}, "/S -h", "", ""},
      {{"--", "/S"}, {}, "/S", "", ""},
      {{"--", "--help"}, {}, "--help", "", ""},
      {{"--", "-root"}, {}, "-root", "", ""},
      {{"/S", "--help"}, {}, "/S --help", "", ""},
      {{"/S", "-root"}, {}, "/S -root", "", ""},
      {{"--version"}, 0, "", kVersionLine, ""},
      {{"--xscreensaver-add", "--xscreensaver-remove"},
       2,
       "",
       "",
       "bubblefish: --xscreensaver-add and --xscreensaver-remove undo each other; give one\n"},
      {{"--xscreensaver-add", "-root"},
       2,
       "",
       "",
       "bubblefish: --xscreensaver-add runs no saver, so it takes none of -root, -window-id, "
       "-delay, --verbose and --trace\n"},
      {{"--xscreensaver-remove", "/S"},
       2,
       "",
       "",
       "bubblefish: --xscreensaver-remove runs no saver, so it takes no saver arguments ('/S' "
       "after the options)\n"},
      {{"--version", "/S"}, 0, "", kVersionLine, ""},
      {{"--help", "--help"}, 2, "", "", "bubblefish: --help given twice\n"},
      {{"--version=1"}, 2, "", "", "bubblefish: --version takes no value\n"},
      {{"--rooted"}, 2, "", "", "bubblefish: unknown option '--rooted' (see --help)\n"},
  };
  for (const auto& c : cases) {
    const std::vector<const char*> argv = Argv(c.args);
    std::ostringstream out, err;
    DesktopStart start;
    // A marker rather than the default: several refused lines expect an empty saver in the table,
    // and an empty string could not show whether the field had been written.
    start.saver = "unchanged";
    const std::optional<int> status =
        ReadDesktopCommandLine(static_cast<int>(argv.size()), argv.data(), out, err, &start);
    const std::string shown = testing::PrintToString(c.args);
    EXPECT_EQ(status, c.status) << shown;
    // The test is whether a status is present, not whether it is nonzero. --version has status 0
    // and so must leave the marker alone, just as a refused line with status 2 does.
    EXPECT_EQ(start.saver, c.status ? "unchanged" : c.saver) << shown;
    // -root does occur in the table, but either after '--' or /S, where it is the saver's text, or
    // beside --xscreensaver-add, where the line is refused.
    EXPECT_FALSE(start.hack) << shown;
    EXPECT_EQ(out.str(), c.out) << shown;
    EXPECT_EQ(err.str(), c.err) << shown;
  }
  // -h and -? are --help; the settings options say what they change.
  for (const char* option : {"-h", "-?", "--xscreensaver-add", "--xscreensaver-remove"}) {
    // A named vector, because Argv keeps pointers into its strings and they are read again in the
    // call below.
    const std::vector<std::string> args = {option};
    const std::vector<const char*> argv = Argv(args);
    std::ostringstream out, err;
    DesktopStart start;
    // Tells the two kinds apart by the second character: 'h' or '?' in the short forms, '-' in the
    // long ones.
    const bool help = option[1] != '-';
    // The count is 2 for the program name and the single option. Help ends the start with 0; a
    // settings option returns no status and leaves its request in start.settings.
    EXPECT_EQ(ReadDesktopCommandLine(2, argv.data(), out, err, &start),
              help ? std::optional<int>(0) : std::nullopt)
        << option;
    EXPECT_EQ(out.str().starts_with("Usage: bubblefish"), help) << option;
    // Index 15 is the first letter after "--xscreensaver-", 'a' for add and 'r' for remove. The
    // help case must be decided first, since "-h" and "-?" are far too short to be read at that
    // index.
    EXPECT_EQ(start.settings, help                ? DesktopStart::Settings::kNone
                              : option[15] == 'a' ? DesktopStart::Settings::kXscreensaverAdd
                                                  : DesktopStart::Settings::kXscreensaverRemove)
        << option;
  }
  std::ostringstream out, err;
  DesktopStart start;
  const std::vector<std::string> help = {"--help"};
  const std::vector<const char*> argv = Argv(help);
  EXPECT_EQ(ReadDesktopCommandLine(2, argv.data(), out, err, &start), 0);
  // Only these phrases are fixed, so the rest of the usage text may change freely. The last one
  // contains a line break, so wrapping that paragraph differently makes the test fail.
  for (const char* says :
       {"Usage: bubblefish [OPTION]... [--] [SAVER ARGUMENT]...\n", "--help", "--version",
        "'/S' or '-S'", "BUBBLEFISH_FPS", "Exit status", "-root, --root",
        "-window-id ID, --window-id ID", "XSCREENSAVER_WINDOW", "-h, -?, --help",
        "--xscreensaver-add", "after '--' they are the\nsaver's"}) {
    EXPECT_NE(out.str().find(says), std::string::npos) << says;
  }
}

// The forms xscreensaver starts a hack with: the daemon runs the command
// of its list (`-root`, or `--root` in its own files) with the window in
// XSCREENSAVER_WINDOW; the settings app adds `--window-id 0x...`.
TEST(X11CommandLine, HackModeTakesTheWindowAsTheDaemonsPassIt) {
  // The option wins over the variable: -window-id 0x400001 with 0x2a00007 in the environment gives
  // 0x400001. It also turns hack mode on without -root. An empty variable counts as none, but an
  // empty option value is an error. Valid ids run from 1 to 0xffffffff, so 0 and 0x100000000 are
  // the nearest refused values on either side.
  const struct {
    std::vector<std::string> args;
    const char* environment;  // XSCREENSAVER_WINDOW, or nullptr
    std::optional<int> status;
    // Nothing here means that neither the option nor the variable named a window, which is
    // different from an id of 0, a value that is refused.
    std::optional<uint32_t> window;
    bool verbose;
    std::string err;
  } cases[] = {
      {{"-root"}, nullptr, {}, {}, false, ""},
      {{"--root"}, nullptr, {}, {}, false, ""},
      {{"-root"}, "", {}, {}, false, ""},
      {{"-root"}, "0x2a00007", {}, 0x2a00007, false, ""},
      {{"-root", "--verbose"}, "12345", {}, 12345, true, ""},
      {{"-window-id", "0x400001"}, "0x2a00007", {}, 0x400001, false, ""},
      {{"--window-id", "0X400001"}, nullptr, {}, 0x400001, false, ""},
      {{"--window-id=4194305"}, nullptr, {}, 4194305, false, ""},
      {{"--root", "--window-id", "0xffffffff"}, nullptr, {}, 0xFFFFFFFF, false, ""},
      {{"-window-id"}, nullptr, 2, {}, false, "bubblefish: --window-id needs a value\n"},
      {{"--window-id", ""},
       nullptr,
       2,
       {},
       false,
       "bubblefish: --window-id needs a value, not an empty one\n"},
      {{"-window-id", "0"},
       nullptr,
       2,
       {},
       false,
       "bubblefish: --window-id '0' is not a window id (decimal, or hex after 0x)\n"},
      {{"-window-id", "0x"},
       nullptr,
       2,
       {},
       false,
       "bubblefish: --window-id '0x' is not a window id (decimal, or hex after 0x)\n"},
      {{"-window-id", "0x100000000"},
       nullptr,
       2,
       {},
       false,
       "bubblefish: --window-id '0x100000000' is not a window id (decimal, or hex after 0x)\n"},
      {{"-window-id", "12ab"},
       nullptr,
       2,
       {},
       false,
       "bubblefish: --window-id '12ab' is not a window id (decimal, or hex after 0x)\n"},
      {{"-window-id", "-5"},
       nullptr,
       2,
       {},
       false,
       "bubblefish: --window-id '-5' is not a window id (decimal, or hex after 0x)\n"},
      {{"-root"},
       "window",
       2,
       {},
       false,
       "bubblefish: XSCREENSAVER_WINDOW='window' is not a window id (decimal, or hex after "
       "0x)\n"},
      {{"-root", "-root"}, nullptr, 2, {}, false, "bubblefish: -root given twice\n"},
      {{"-root", "/S"},
       nullptr,
       2,
       {},
       false,
       "bubblefish: a hack takes no saver arguments ('/S' after the options)\n"},
  };
  for (const auto& c : cases) {
    // Unset and set to the empty string are separate cases in the table. The final 1 makes setenv
    // replace the value the case before left behind.
    if (c.environment != nullptr) {
      setenv("XSCREENSAVER_WINDOW", c.environment, 1);
    } else {
      unsetenv("XSCREENSAVER_WINDOW");
    }
    const std::vector<const char*> argv = Argv(c.args);
    std::ostringstream out, err;
    DesktopStart start;
    const std::optional<int> status =
        ReadDesktopCommandLine(static_cast<int>(argv.size()), argv.data(), out, err, &start);
    const std::string shown = testing::PrintToString(c.args);
    EXPECT_EQ(status, c.status) << shown;
    EXPECT_EQ(err.str(), c.err) << shown;
    EXPECT_EQ(out.str(), "") << shown;
    // The fields are compared only when the start goes on; for a refused line this test asks
    // nothing of start.
    if (!c.status) {
      EXPECT_TRUE(start.hack) << shown;
      EXPECT_EQ(start.saver, "/S") << shown;  // it runs as if started with /S
      EXPECT_EQ(start.window, c.window) << shown;
      EXPECT_EQ(start.verbose, c.verbose) << shown;
    }
  }
  // Later tests in the same process would see whatever the last case left, so the variable is
  // cleared here whichever case that is.
  unsetenv("XSCREENSAVER_WINDOW");
}

// The idle service's line: --after's seconds, 1 to a day, three minutes
// unless given; it takes nothing else, and --after goes with it only.
TEST(X11CommandLine, TheIdleServiceTakesItsIdleTimeOnly) {
  // The two options may come in either order. The limits are tried from both sides: 1 and 86400
  // (24 × 60 × 60) pass, 0 and 86401 do not. The form counts as well as the value: "000000300" is
  // refused although 300 is in range.
  const struct {
    std::vector<std::string> args;
    std::optional<int> status;
    // In the refused rows the 0 is only a filler; seconds are compared when there is no status.
    uint32_t seconds;
    std::string err;
  } cases[] = {
      {{"--idle-service"}, {}, 180, ""},
      {{"--idle-service", "--after", "1"}, {}, 1, ""},
      {{"--after=600", "--idle-service"}, {}, 600, ""},
      {{"--idle-service", "--after", "86400"}, {}, 86400, ""},
      {{"--idle-service", "--after", "0"},
       2,
       0,
       "bubblefish: --after '0' is not a whole number of seconds from 1 to 86400\n"},
      {{"--idle-service", "--after", "86401"},
       2,
       0,
       "bubblefish: --after '86401' is not a whole number of seconds from 1 to 86400\n"},
      {{"--idle-service", "--after", "5m"},
       2,
       0,
       "bubblefish: --after '5m' is not a whole number of seconds from 1 to 86400\n"},
      {{"--idle-service", "--after", "000000300"},
       2,
       0,
       "bubblefish: --after '000000300' is not a whole number of seconds from 1 to 86400\n"},
      {{"--after", "60", "/S"},
       2,
       0,
       "bubblefish: --after is the idle time of --idle-service, which is not given\n"},
      {{"--idle-service", "/S"},
       2,
       0,
       "bubblefish: --idle-service takes only --after (the saver it starts runs as "
       "'bubblefish /S')\n"},
      {{"--idle-service", "-root"},
       2,
       0,
       "bubblefish: --idle-service takes only --after (the saver it starts runs as "
       "'bubblefish /S')\n"},
      {{"--idle-service", "-delay", "0"},
       2,
       0,
       "bubblefish: --idle-service takes only --after (the saver it starts runs as "
       "'bubblefish /S')\n"},
  };
  for (const auto& c : cases) {
    const std::vector<const char*> argv = Argv(c.args);
    std::ostringstream out, err;
    DesktopStart start;
    const std::optional<int> status =
        ReadDesktopCommandLine(static_cast<int>(argv.size()), argv.data(), out, err, &start);
    const std::string shown = testing::PrintToString(c.args);
    EXPECT_EQ(status, c.status) << shown;
    EXPECT_EQ(err.str(), c.err) << shown;
    if (!c.status) {
      EXPECT_TRUE(start.idleService) << shown;
      EXPECT_EQ(start.idleAfterSeconds, c.seconds) << shown;
      EXPECT_FALSE(start.hack) << shown;
    }
  }
}

using VirtualOptions = test::ProgramTest;

TEST_F(VirtualOptions, HelpVersionAndTheirShortForms) {
  // Must succeed before going on, as this text is what the output of -h is compared with.
  ASSERT_EQ(Run({"--help"}), 0);
  const std::string help = out_.str();
  // Searching backwards from position 0 can match only at the very start, so a result of 0 means
  // "begins with"; the same idiom is used further down.
  EXPECT_EQ(help.rfind("Usage: bubblefish-virtual [OPTION]...", 0), 0u);
  for (const char* says : {"-h, --help", "--version", "--size=800x600"}) {
    EXPECT_NE(help.find(says), std::string::npos) << says;
  }
  EXPECT_EQ(Run({"-h"}), 0);
  EXPECT_EQ(out_.str(), help);
  EXPECT_EQ(Run({"--version"}), 0);
  EXPECT_EQ(out_.str(), kVirtualVersionLine);
  EXPECT_EQ(err_.str(), "");
  // '--' turns --version into saver text. It is not /S, so the saver shows its about box and ends
  // with 0, and no version line is printed.
  EXPECT_EQ(Run({"--", "--version"}), 0) << "the saver's about box";
  EXPECT_EQ(out_.str().rfind("[THIS SAVER CAN NOT BE CONFIGURED !]", 0), 0u);
}

// `--name=VALUE` is `--name VALUE`: a run with every option in one form
// writes what the other writes, byte for byte.
TEST_F(VirtualOptions, EveryValueAfterAnEqualsSignIsTheSameAsAfterABlank) {
  // Makes the picture that --desktop needs below. There is no /S, so this run ends with 0 rather
  // than 18.
  ASSERT_EQ(Run({"--size", "32x24", "--seconds", "0", "--screenshot", Path("desk.png")}), 0);
  Write("input.txt", "0.3 move 5 5\n0.6 move 9 7\n");
  // The screen is 48x36 while the desktop picture is 32x24, so the size in the trace can tell
  // which of the two was used. The recording format must agree with the .webp name given to
  // --record below.
  const std::vector<std::pair<std::string, std::string>> options = {
      {"--size", "48x36"},      {"--desktop", Path("desk.png")},
      {"--seconds", "1.5"},     {"--input", Path("input.txt")},
      {"--fps", "30"},          {"--record-rate", "10"},
      {"--trace-limit", "10M"}, {"--fail", "Ellipse:3"},
      {"--memory", "64M"},      {"--record-format", "webp"}};
  // The first turn passes name and value as two arguments and writes a.txt, a.png and a.webp; the
  // second joins them with '=' and writes the same three as b.
  for (const bool equals : {false, true}) {
    std::vector<std::string> args;
    const std::string tag = equals ? "b" : "a";
    // For --fps and 30 this adds either the one argument "--fps=30" or the two arguments "--fps"
    // and "30".
    auto add = [&](const std::string& name, const std::string& value) {
      if (equals) {
        args.push_back(name + "=" + value);
      } else {
        args.insert(args.end(), {name, value});
      }
    };
    for (const auto& [name, value] : options) {
      add(name, value);
    }
    add("--trace", Path(tag + ".txt"));
    add("--screenshot", Path(tag + ".png"));
    add("--record", Path(tag + ".webp"));
    args.push_back("/S");
    ASSERT_EQ(Run(args), 18) << err_.str();
  }
  for (const char* kind : {".txt", ".png", ".webp"}) {
    const std::string a = Read(Path(std::string("a") + kind));
    // Without this check, two outputs that were both empty would pass the comparison below.
    EXPECT_FALSE(a.empty()) << kind;
    EXPECT_EQ(a, Read(Path(std::string("b") + kind))) << kind;
  }
  const std::string trace = Read(Path("a.txt"));
  // 48 is the width from --size. The desktop picture is 32 wide, so a lost --size would not give
  // this line.
  EXPECT_NE(trace.find("GetSystemMetrics(0) = 48\n"), std::string::npos) << "--size was taken";
  EXPECT_NE(trace.find("Ellipse("), std::string::npos);
  // Each value after '=' is read as a value: a bad one gets the same reason
  // as after a blank.
  for (const auto& [name, bad] :
       std::vector<std::pair<std::string, std::string>>{{"--size", "0x1"},
                                                        {"--seconds", "x"},
                                                        {"--fps", "0"},
                                                        {"--record-rate", "0"},
                                                        {"--trace-limit", "0"},
                                                        {"--fail", "Nothing"},
                                                        {"--desktop", Path("none.png")},
                                                        {"--input", Path("none.txt")},
                                                        {"--record", Path("x.avi")},
                                                        {"--record-format", "avi"},
                                                        {"--memory", "0"},
                                                        {"--screenshot", Path("x.gif")},
                                                        {"--trace", Path("no/t.txt")}}) {
    EXPECT_EQ(Run({name, bad, "/S"}), 2) << name;
    // Copied before the next Run, which replaces what err_ holds.
    const std::string spaced = err_.str();
    EXPECT_EQ(Run({name + "=" + bad, "/S"}), 2) << name;
    EXPECT_EQ(err_.str(), spaced) << name;
    EXPECT_EQ(std::count(spaced.begin(), spaced.end(), '\n'), 1) << spaced;
  }
}

// A repeat is an error even when both values are equal. d.png and i.txt are never created, yet the
// reason given is the repeat, so it has to be found before either file is opened.
TEST_F(VirtualOptions, AnOptionGivenTwiceIsAnError) {
  const std::vector<std::pair<std::string, std::string>> valued = {
      {"--size", "64x48"},     {"--desktop", Path("d.png")},
      {"--seconds", "1"},      {"--input", Path("i.txt")},
      {"--fps", "20"},         {"--record", Path("r.webp")},
      {"--record-rate", "25"}, {"--trace", Path("t.txt")},
      {"--trace-limit", "1M"}, {"--screenshot", Path("s.png")}};
  for (const auto& [name, value] : valued) {
    EXPECT_EQ(Run({name, value, name + "=" + value, "/S"}), 2) << name;
    EXPECT_EQ(err_.str(), "bubblefish-virtual: " + name + " given twice\n");
    EXPECT_EQ(out_.str(), "");
  }
  for (const std::vector<std::string>& args : {std::vector<std::string>{"--help", "--help"},
                                               {"-h", "--help"},
                                               {"--version", "--version"}}) {
    EXPECT_EQ(Run(args), 2) << args[0];
    // The second argument is the long name in each row, and that is the name reported, also for -h
    // --help.
    EXPECT_EQ(err_.str(), "bubblefish-virtual: " + args[1] + " given twice\n");
    EXPECT_EQ(out_.str(), "");
  }
  // The refused lines named a recording, a trace and a screenshot; none of them may have been
  // created.
  EXPECT_TRUE(Files().empty());
  // --fail may be given as often as needed: each makes its call fail.
  EXPECT_EQ(Run({"--fail", "GetStockObject:1000000", "--fail=CreateCompatibleBitmap", "/S"}), 18);
  // The failure shows as the saver's own box in the output. The status is 18, as for a run without
  // failures, so it is this text that proves the option took effect.
  EXPECT_EQ(out_.str(), "[BIG PROBLEMS !]\nSORRY, AN ERROR OCCURED !!\n");
}

// Only the end of the name decides, and upper or lower case does not matter: SHOT.PNG passes,
// while shot.png.txt, a bare "png" and a name with a slash after .png do not.
TEST_F(VirtualOptions, AScreenshotIsNamedPng) {
  for (const char* name : {"shot.jpg", "shot.png.txt", "png", "shot.pn", "shot.png/"}) {
    EXPECT_EQ(Run({"--size", "32x24", "--seconds", "0.2", "--screenshot", Path(name), "/S"}), 2)
        << name;
    EXPECT_EQ(err_.str(), "bubblefish-virtual: --screenshot: '" + Path(name) +
                              "' does not end in .png; a screenshot is a PNG\n");
  }
  // Has to come before the accepted names, whose runs do leave files in the folder.
  EXPECT_TRUE(Files().empty());
  for (const char* name : {"shot.png", "SHOT.PNG", "a.b.Png"}) {
    EXPECT_EQ(Run({"--size", "32x24", "--seconds", "0.2", "--screenshot", Path(name), "/S"}), 18)
        << name << ": " << err_.str();
    // Compares the first four bytes of the PNG signature, so the content is checked and not just
    // the name. The escape ends after 89 because P is not a hex digit.
    EXPECT_EQ(Read(Path(name)).substr(0, 4), "\x89PNG") << name;
  }
}

// The saver's command line stays the saver's (what it does with it and its
// statuses do not change); one that looks mistaken gets a warning saying
// what the saver was given: an argument in it that looks like an option
// (ours misplaced, or none of ours), or a recording that records the about
// box. After '--' the arguments are meant as they are.
TEST_F(VirtualOptions, ASaversCommandLineThatLooksMistakenIsWarnedOf) {
  // The expected lines are put together from these pieces. For -S --fps=5 it reads: took '-S
  // --fps=5' as the saver's command line, which shows the about box: '--fps=5' there is the
  // saver's, and so on.
  const std::string warning = "bubblefish-virtual: warning: took ";
  const std::string aboutBox = " as the saver's command line, which shows the about box: ";
  // Begins with the quote that closes the argument's name; each row supplies the opening quote and
  // the name.
  const std::string misplaced =
      "' there is the saver's, not an option (options go before the saver's /S)\n";
  const std::string notOurs = "' is not an option of bubblefish-virtual (see --help)\n";
  const std::string recordsIt =
      "--record records that; put /S after the options to record the saver\n";
  // One warning is given even if several arguments look like options: for -y --record x.webp /S it
  // names -y, the first. A lone "-" is not taken for an option. A recording of the about box is
  // warned of even after '--', as with "/S ", whose trailing blank keeps it from being /S.
  const struct {
    std::vector<std::string> args;  // "@" stands for the test's folder
    int status;
    std::string err;
    // The folder must hold exactly these afterwards. A --record that went to the saver as text
    // leaves no file.
    std::vector<std::string> files;
  } cases[] = {
      {{"/s", "--record", "q.webp"},
       0,
       warning + "'/s --record q.webp'" + aboutBox + "'--record" + misplaced,
       {}},
      {{"-y", "--record", "x.webp", "/S"},
       0,
       warning + "'-y --record x.webp /S'" + aboutBox + "'-y" + notOurs,
       {}},
      {{"-S", "--fps=5"}, 0, warning + "'-S --fps=5'" + aboutBox + "'--fps=5" + misplaced, {}},
      {{"/S", "-h"}, 0, warning + "'/S -h'" + aboutBox + "'-h" + misplaced, {}},
      {{"-x"}, 0, warning + "'-x'" + aboutBox + "'-x" + notOurs, {}},
      {{"--record", "@/a.webp"}, 0, warning + "nothing" + aboutBox + recordsIt, {"a.webp"}},
      {{"--record", "@/a.gif", "/c"}, 0, warning + "'/c'" + aboutBox + recordsIt, {"a.gif"}},
      {{"--record", "@/a.png", "--", "/S "},
       0,
       warning + "'/S '" + aboutBox + recordsIt,
       {"a.png"}},
      // Nothing to warn of.
      {{"--record", "@/r.webp", "/S"}, 18, "", {"r.webp"}},
      {{"-s"}, 18, "", {}},
      {{}, 0, "", {}},
      {{"/c"}, 0, "", {}},
      {{"--screenshot", "@/desk.png"}, 0, "", {"desk.png"}},
      {{"--", "--record", "x.webp"}, 0, "", {}},
      {{"--", "-S"}, 18, "", {}},
      {{"/S", "-"}, 0, "", {}},
  };
  const std::string about = "[THIS SAVER CAN NOT BE CONFIGURED !]";
  for (const auto& c : cases) {
    // Small and short, to keep the many runs quick. These must come before the case's own
    // arguments, because options are no longer read once the saver's part has begun.
    std::vector<std::string> args = {"--size", "32x24", "--seconds", "0.2"};
    for (const std::string& arg : c.args) {
      args.push_back(test::Replace(arg, "@", dir_.string()));
    }
    const std::string shown = testing::PrintToString(c.args);
    EXPECT_EQ(Run(args), c.status) << shown;
    EXPECT_EQ(err_.str(), c.err) << shown;
    // Compares two truth values, so it works both ways: the about box must appear when the status
    // is 0 and must not appear when it is 18.
    EXPECT_EQ(out_.str().rfind(about, 0) == 0, c.status == 0) << shown << ": " << out_.str();
    EXPECT_EQ(Files(), c.files) << shown;
    // Empties the folder so that the next case's list holds only its own files.
    for (const std::string& name : Files()) {
      std::filesystem::remove(Path(name));
    }
  }
}

// The recorder's messages that name a program or a range: each says all of
// it on one line.
TEST_F(VirtualOptions, MessagesNameTheProgramAndTheWholeRange) {
  EXPECT_EQ(Run({"--version"}), 0);
  EXPECT_EQ(out_.str(), "bubblefish-virtual " BF_VERSION "\n");
  // BUBBLEFISH_FPS, as the desktop programs read it: the line on stderr.
  const struct {
    const char* setting;
    // A refused setting falls back to 20. 0 is a valid setting and not a failure, and 100001 is
    // the first value above the range.
    uint32_t fps;
    std::string said;
  } settings[] = {
      {"abc", 20,
       "bubblefish: BUBBLEFISH_FPS='abc' is not a whole number from 0 to 100000 (0: as fast as it "
       "goes); using 20\n"},
      {"100001", 20,
       "bubblefish: BUBBLEFISH_FPS='100001' is not a whole number from 0 to 100000 (0: as fast as "
       "it goes); using 20\n"},
      {"0", 0, ""},
      {"60", 60, ""},
  };
  // FramesPerSecondSetting takes no stream and writes to the process's standard error, so
  // descriptor 2 is pointed at a file for the length of the call and then put back.
  for (const auto& s : settings) {
    const std::string file = Path("stderr.txt");
    std::fflush(stderr);
    // Keeps the real standard error open under another number; without it there would be nothing
    // to restore from.
    const int saved = dup(STDERR_FILENO);
    // O_TRUNC empties the file left by the case before. The accepted settings expect no text at
    // all, so an old message would make them fail.
    const int into = open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ASSERT_GE(into, 0);
    dup2(into, STDERR_FILENO);
    // Descriptor 2 now refers to the file by itself, so this second one is no longer needed.
    close(into);
    const uint32_t fps = FramesPerSecondSetting(s.setting);
    // Anything still buffered must go out before the switch back, or it would land on the real
    // standard error and be missing from the file.
    std::fflush(stderr);
    dup2(saved, STDERR_FILENO);
    close(saved);
    EXPECT_EQ(fps, s.fps) << s.setting;
    EXPECT_EQ(Read(file), s.said) << s.setting;
  }
}

// Both programs as a user runs them: --version and --help need no display,
// and anything after '--' goes on to the saver, which then needs one.
class Programs : public test::TemporaryFolderTest {};

TEST_F(Programs, AnswerVersionAndHelpAndHandTheRestOn) {
  const struct {
    // The first entry is the path of the program to start; the arguments follow it.
    std::vector<std::string> args;
    int status;
    std::string out;  // exactly, or the start of it for the usage
    std::string errStart;
  } cases[] = {
      {{BF_X11_PROGRAM, "--version"}, 0, kVersionLine, ""},
      {{BF_VIRTUAL_PROGRAM, "--version"}, 0, kVirtualVersionLine, ""},
      {{BF_X11_PROGRAM, "--help"}, 0, "Usage: bubblefish [OPTION]...", ""},
      {{BF_VIRTUAL_PROGRAM, "-h"}, 0, "Usage: bubblefish-virtual [OPTION]...", ""},
      {{BF_X11_PROGRAM, "--bogus", "/S"}, 2, "", "bubblefish: unknown option '--bogus'"},
      {{BF_VIRTUAL_PROGRAM, "--fps=5", "--fps=6"}, 2, "", "bubblefish-virtual: --fps given twice"},
      {{BF_X11_PROGRAM, "--", "--version"}, 255, "", "bubblefish: no display to run on: "},
      {{BF_X11_PROGRAM, "/S"}, 255, "", "bubblefish: no display to run on: "},
      {{BF_X11_PROGRAM, "-?"}, 0, "Usage: bubblefish [OPTION]...", ""},
      {{BF_X11_PROGRAM, "-h", "/S"}, 0, "Usage: bubblefish [OPTION]...", ""},
  };
  for (const auto& c : cases) {
    const test::ProgramResult r = test::RunProgram(c.args, dir_);
    const std::string shown = testing::PrintToString(c.args);
    EXPECT_EQ(r.status, c.status) << shown << ": " << r.err;
    // Compares only as much of the output as the table gives, so the usage rows need just their
    // first words.
    EXPECT_EQ(r.out.substr(0, c.out.size()), c.out) << shown;
    // An empty expectation would match any output in the comparison above, so silence is checked
    // separately.
    if (c.out.empty()) {
      EXPECT_EQ(r.out, "") << shown;
    }
    EXPECT_EQ(r.err.rfind(c.errStart, 0), 0u) << shown << ": " << r.err;
    // A message must be exactly one line, and where none is expected standard error must not hold
    // even an empty one.
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), c.errStart.empty() ? 0 : 1) << r.err;
  }
}

}  // namespace
}  // namespace bf
