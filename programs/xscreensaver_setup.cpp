#include "programs/xscreensaver_setup.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "platform/system/exit_status.h"
#include "platform/system/output_file.h"
#include "platform/system/quote.h"
#include "platform/x11/xscreensaver_programs.h"

namespace bf {
namespace {

constexpr char kEntry[] = "bubblefish -root";
constexpr char kProgram[] = "bubblefish";

// Writes `bytes` to `path` whole: a temporary beside it, renamed into place.
bool WriteWhole(const std::string& path, const std::string& bytes, std::string* error) {
  OutputFile file(path);
  if (!file.Open(error))
    return false;
  if (!bytes.empty())
    std::fwrite(bytes.data(), 1, bytes.size(), file.Stream());
  return file.Commit(error);
}

}  // namespace

std::string XscreensaverSettingsPath() {
  const char* home = std::getenv("HOME");
  std::string folder = home != nullptr ? home : "";
  if (folder.empty()) {
    if (const passwd* user = getpwuid(getuid()); user != nullptr && user->pw_dir != nullptr)
      folder = user->pw_dir;
  }
  if (folder.empty())
    folder = ".";
  if (folder.size() > 1 && folder.back() == '/')
    folder.pop_back();
  return folder + "/.xscreensaver";
}

int ChangeXscreensaverSettings(XscreensaverChange change, const std::string& path,
                               std::ostream& out, std::ostream& err) {
  const std::string shown = Printable(path, 4096);
  struct stat info {};
  std::string text;
  bool exists = false;
  if (stat(path.c_str(), &info) == 0) {
    if (!S_ISREG(info.st_mode)) {
      err << "bubblefish: " << shown
          << " is not a regular file; move it away to let xscreensaver's settings be written\n";
      return kExitBadUsage;
    }
    std::string error;
    if (!ReadWholeFile(path, &text, &error)) {
      err << "bubblefish: cannot read " << error << '\n';
      return kExitBadUsage;
    }
    exists = true;
  } else if (errno != ENOENT) {
    err << "bubblefish: cannot read " << shown << ": " << std::strerror(errno) << '\n';
    return kExitBadUsage;
  }
  if (change == XscreensaverChange::kRemove && !exists) {
    out << "bubblefish: " << shown << " does not exist: no bubblefish to take out\n";
    return 0;
  }
  const x11::SettingsChange changed = change == XscreensaverChange::kAdd
                                          ? x11::PutFirstAndSelect(text, kEntry, kProgram)
                                          : x11::TakeOut(text, kProgram);
  if (changed.said.empty()) {
    out << "bubblefish: " << shown
        << (change == XscreensaverChange::kAdd
                ? ": bubblefish is already the hack xscreensaver runs; nothing changed\n"
                : ": bubblefish is not in the programs; nothing changed\n");
    return 0;
  }
  std::string error;
  const std::string backup = path + ".bak";
  if (exists && !WriteWhole(backup, text, &error)) {
    err << "bubblefish: " << error << " (the backup of " << shown << "; it is unchanged)\n";
    return kExitBadUsage;
  }
  if (!WriteWhole(path, changed.text, &error)) {
    err << "bubblefish: " << error << (exists ? " (it is unchanged)\n" : "\n");
    return kExitBadUsage;
  }
  out << "bubblefish: " << (exists ? "" : "wrote a new ") << shown << ": " << changed.said
      << (exists ? "; the old one is " + Printable(backup, 4096) : std::string()) << '\n';
  return 0;
}

}  // namespace bf
