// The command line of a start-up: its own options first, then the saver's
// command line. One parser for every start-up, so that all of them read
// options the same way.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace bf {

// One option of a start-up, as the user types it.
struct OptionRule {
  std::string_view name;        // "--size"
  std::string_view alias = {};  // another spelling ("-h"), or empty
  bool takesValue = false;      // given as `--name VALUE` or `--name=VALUE`
  bool repeatable = false;      // may be given more than once
};

struct ParsedOption {
  std::string_view name;  // the option's name, whichever spelling was used
  std::string value;      // empty for an option without a value
};

struct ParsedCommandLine {
  std::vector<ParsedOption> options;        // in the order given
  std::string saver;                        // the saver's command line
  std::vector<std::string> saverArguments;  // the arguments it was joined from
  bool dashes = false;                      // '--' ended the options

  bool Given(std::string_view name) const;
};

// Reads argv[1..argc-1]. An argument that is one of `rules` is an option; a
// value is the next argument or follows '=' (`--name=VALUE`), and may not be
// empty. '--' ends the options. Any other argument that starts with '--' is
// a mistyped option and an error. The first argument that is none of these
// (`/S`, `-S`, `-s` too) starts the saver's command line: it and everything
// after it, joined by single blanks exactly as given. An option given twice
// is an error unless it is repeatable. Returns the one-line reason for an
// error, or nothing.
std::optional<std::string> ParseCommandLine(int argc, const char* const* argv,
                                            std::span<const OptionRule> rules,
                                            ParsedCommandLine* result);

// What --version prints: "PROGRAM VERSION\n".
std::string VersionLine(std::string_view program = "bubblefish");

}  // namespace bf
