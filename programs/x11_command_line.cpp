#include "x11_command_line.h"

#include "options.h"

namespace bf {
namespace {

const char kUsage[] =
    "Usage: bubblefish [OPTION]... [--] [SAVER ARGUMENT]...\n"
    "\n"
    "Runs the underwater screen saver on the X display named by DISPLAY. The\n"
    "saver's command line is the arguments after the options, joined by single\n"
    "blanks exactly as given: '/S' or '-S' (either case) runs the saver; anything\n"
    "else, or nothing, shows its about box. '--' ends the options.\n"
    "\n"
    "The saver stops when a character is typed, a system key (Alt, F10) is\n"
    "released, or the mouse moves with exactly one button held; a plain move or\n"
    "click does not stop it.\n"
    "\n"
    "Options:\n"
    "  --help     show this help and exit\n"
    "  --version  show the version and exit\n"
    "\n"
    "Environment:\n"
    "  BUBBLEFISH_FPS  frames a second the saver is held to (default 20; 0: as\n"
    "                  fast as it goes)\n"
    "\n"
    "Exit status: 18 after a run or a failed set-up; 0 after the about box; 2 for\n"
    "a bad option; 255 if the X display cannot be opened.\n";

constexpr OptionSpec kOptions[] = {
    {.name = "--help"},
    {.name = "--version"},
};

}  // namespace

std::optional<int> ReadX11CommandLine(int argc, const char* const* argv, std::ostream& out,
                                      std::ostream& err, std::string* saver) {
  ParsedCommandLine line;
  if (auto problem = ParseCommandLine(argc, argv, kOptions, &line)) {
    err << "bubblefish: " << *problem << '\n';
    return 2;
  }
  if (line.Given("--help") || line.Given("--version")) {
    out << (line.Given("--help") ? std::string(kUsage) : VersionLine());
    out.flush();
    return out ? 0 : 2;
  }
  *saver = std::move(line.saver);
  return std::nullopt;
}

}  // namespace bf
