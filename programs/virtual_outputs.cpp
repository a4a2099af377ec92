/*
 * Checks the output names for clashes and writes the trace under a byte limit. Both checks run
 * before any output is opened and return the message to print, or nothing if the names may be
 * used. The trace's single characters and blocks all pass through xsputn, so one count covers
 * them.
 */
#include "programs/virtual_outputs.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <iterator>
#include <utility>

#include "platform/system/quote.h"

namespace bf {

std::optional<std::string> SameOutputTwice(const VirtualRunOptions& o) {
  const std::pair<const char*, const std::string*> named[] = {
      {"--trace", &o.tracePath}, {"--screenshot", &o.screenshotPath}, {"--record", &o.recordPath}};
  for (size_t a = 0; a < std::size(named); a++) {
    // Starting at a + 1 compares each pair once and no name with itself.
    for (size_t b = a + 1; b < std::size(named); b++) {
      if (!named[a].second->empty() && !named[b].second->empty() &&
          OutputFile::SameTarget(*named[a].second, *named[b].second)) {
        return std::string(named[a].first) + " and " + named[b].first + " name the same file '" +
               Printable(*named[b].second) + "'";
      }
    }
  }
  return std::nullopt;
}

std::optional<std::string> OutputOverAnInput(const VirtualRunOptions& o) {
  const std::pair<const char*, const std::string*> inputs[] = {{"--desktop", &o.desktopPath},
                                                               {"--input", &o.inputPath}};
  const std::pair<const char*, const std::string*> outputs[] = {
      {"--trace", &o.tracePath}, {"--screenshot", &o.screenshotPath}, {"--record", &o.recordPath}};
  for (const auto& [inputOption, input] : inputs) {
    struct stat in {};
    // stat follows links, so a link counts as its target; a pipe, terminal or missing input is
    // passed over.
    if (input->empty() || stat(input->c_str(), &in) != 0 || !S_ISREG(in.st_mode)) {
      continue;
    }
    for (const auto& [outputOption, output] : outputs) {
      struct stat out {};
      // An output that does not exist yet fails stat; inode numbers are unique only within a
      // device, so both must match.
      if (!output->empty() && stat(output->c_str(), &out) == 0 && out.st_dev == in.st_dev &&
          out.st_ino == in.st_ino) {
        return std::string(inputOption) + " and " + outputOption + " name the same file '" +
               Printable(*output, SIZE_MAX) + "': an output may not write over an input";
      }
    }
  }
  return std::nullopt;
}

// No put area is set, so each single character arrives here.
int TraceBuffer::overflow(int c) {
  if (c == EOF) {
    return 0;
  }
  const char byte = static_cast<char>(c);
  return xsputn(&byte, 1) == 1 ? c : EOF;
}

std::streamsize TraceBuffer::xsputn(const char* s, std::streamsize n) {
  // Reaching the limit exactly is allowed: with 8 of 10 bytes written, 2 more pass but 3 are
  // refused whole.
  if (written_ + static_cast<uint64_t>(n) > limit_) {
    onError_("the trace would pass its limit of " + std::to_string(limit_) +
             " bytes (see --trace-limit)");
    return 0;
  }
  written_ += static_cast<uint64_t>(n);
  if (std::fwrite(s, 1, static_cast<size_t>(n), file_) != static_cast<size_t>(n)) {
    onError_("cannot write " + Printable(name_, SIZE_MAX) + ": " + std::strerror(errno));
    return 0;
  }
  return n;
}

}  // namespace bf
