// A Wine prefix of a test's own, in a temporary folder: quiet, without the
// downloads of the .NET and HTML engines, made on a given X display, with
// the X11 driver's settings a test asks for. Its wineserver is ended and the
// folder removed at the end.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "run_program.h"
#include "xvfb.h"

namespace bf::test {

// Every Wine command is bounded; the first start of a prefix is the slowest.
constexpr const char* kWineBootTimeout = "180";

// Why Wine cannot be used here, or "".
inline std::string WhyNoWine() {
  if (!Installed("wine") || !Installed("wineserver")) {
    return "Wine is not installed (the bootstrap script installs wine and wine64)";
  }
  return "";
}

class WinePrefix {
 public:
  // tag names the folder; x11Settings are values of the registry's
  // HKCU\Software\Wine\X11 Driver, such as {"Managed", "N"} (unmanaged
  // windows: with none, each destroyed window would wait for a window
  // manager). WINEPREFIX, WINEDEBUG and WINEDLLOVERRIDES are set in this
  // process for the programs it starts.
  WinePrefix(const std::string& tag, const std::string& display,
             const std::vector<std::pair<std::string, std::string>>& x11Settings = {})
      : display_(display),
        folder_(std::filesystem::temp_directory_path() /
                ("bubblefish-" + tag + "-" + std::to_string(getpid()))) {
    std::filesystem::remove_all(folder_);
    std::filesystem::create_directories(folder_);
    setenv("WINEPREFIX", (folder_ / "prefix").c_str(), 1);
    setenv("WINEDEBUG", "-all", 1);
    setenv("WINEDLLOVERRIDES", "mscoree,mshtml=", 1);
    std::vector<std::vector<std::string>> steps = {{"wineboot", "-i"}};
    for (const auto& [name, value] : x11Settings) {
      steps.push_back({"wine", "reg", "add", "HKCU\\Software\\Wine\\X11 Driver", "/v", name, "/d",
                       value, "/f"});
    }
    if (!x11Settings.empty()) {
      // The settings are read when Wine's first process starts.
      steps.push_back({"wineserver", "-k"});
      steps.push_back({"wineserver", "-w"});
    }
    const int devnull = open("/dev/null", O_WRONLY);
    for (std::vector<std::string> step : steps) {
      step.insert(step.begin(), {"timeout", kWineBootTimeout});
      const int status = Wait(Start(step, display_.c_str(), devnull, devnull), 200000);
      if (status != 0) {
        error_ = "Wine could not set up a prefix (" + step[2] + " " + step[3] + ": status " +
                 std::to_string(status) + ")";
        break;
      }
    }
    close(devnull);
  }
  ~WinePrefix() {
    Wait(Start({"timeout", "30", "wineserver", "-k"}, display_.c_str()), 40000);
    Wait(Start({"timeout", "30", "wineserver", "-w"}, display_.c_str()), 40000);
    std::filesystem::remove_all(folder_);
  }
  WinePrefix(const WinePrefix&) = delete;
  WinePrefix& operator=(const WinePrefix&) = delete;

  bool Ready() const { return error_.empty(); }
  const std::string& Error() const { return error_; }
  // The temporary folder; the prefix is its "prefix".
  const std::filesystem::path& Folder() const { return folder_; }

 private:
  std::string display_;
  std::filesystem::path folder_;
  std::string error_;
};

// A registry value as `wine reg query` gives it, or nothing where the key or
// the value is missing.
inline std::optional<std::string> RegistryValue(const std::filesystem::path& scratch,
                                                const std::string& key, const std::string& value) {
  // `reg query` ends with 1 where there is no such value. Any other failure
  // (a loaded Wine that failed to start it) is tried again: it must not
  // read as a value that is gone.
  for (int attempt = 0; attempt < 3; attempt++) {
    const ProgramResult r =
        RunProgram({"timeout", "60", "wine", "reg", "query", key, "/v", value}, scratch, {}, 70000);
    if (r.status == 1)
      return std::nullopt;
    const size_t at = r.out.find("    " + value + "    ");
    const size_t type =
        at == std::string::npos ? std::string::npos : r.out.find("    ", at + 4 + value.size() + 4);
    if (r.status == 0 && type != std::string::npos) {
      const size_t end = r.out.find_first_of("\r\n", type + 4);
      return r.out.substr(type + 4, end - (type + 4));
    }
  }
  ADD_FAILURE() << "wine reg query '" << key << "' /v '" << value << "' failed 3 times";
  return std::nullopt;
}

}  // namespace bf::test
