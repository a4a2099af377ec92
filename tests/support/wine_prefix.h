// A Wine prefix of a test's own, in a temporary folder: quiet, without the
// downloads of the .NET and HTML engines, made on a given X display, with
// the X11 driver's settings a test asks for. Its wineserver is ended and the
// folder removed at the end.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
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
  using Settings = std::vector<std::pair<std::string, std::string>>;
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
    setenv("WINEPREFIX", (folder_ / "prefix").c_str(), 1);
    setenv("WINEDEBUG", "-all", 1);
    setenv("WINEDLLOVERRIDES", "mscoree,mshtml=", 1);
    // A first boot on a loaded machine now and then fails at once (its
    // 32-bit rundll32 "not found", c0000135): made again from nothing, as
    // the X server and compositor helpers start a fresh server.
    for (int attempt = 0; attempt < 3; attempt++) {
      std::string why;
      if (Make(x11Settings, &why)) {
        error_.clear();
        return;
      }
      std::fprintf(stderr, "Wine's prefix was not set up: %s\n", why.c_str());
      error_ += (error_.empty() ? "" : "; then ") + why;
      EndServer();
    }
    error_ = "Wine could not set up a prefix, 3 times: " + error_;
  }
  ~WinePrefix() {
    EndServer();
    std::filesystem::remove_all(folder_);
  }
  WinePrefix(const WinePrefix&) = delete;
  WinePrefix& operator=(const WinePrefix&) = delete;

  bool Ready() const { return error_.empty(); }
  const std::string& Error() const { return error_; }
  // The temporary folder; the prefix is its "prefix".
  const std::filesystem::path& Folder() const { return folder_; }

 private:
  // A fresh prefix in the folder, with the settings; false and why if a
  // step failed.
  bool Make(const Settings& x11Settings, std::string* why) {
    std::filesystem::remove_all(folder_);
    std::filesystem::create_directories(folder_);
    std::vector<std::vector<std::string>> steps = {{"wineboot", "-i"}};
    for (const auto& [name, value] : x11Settings) {
      steps.push_back({"wine", "reg", "add", "HKCU\\Software\\Wine\\X11 Driver", "/v", name, "/d",
                       value, "/f"});
    }
    // What each step says goes to a log, whose end a failure shows.
    const std::filesystem::path log = folder_ / "setup.log";
    const int out = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    bool made = true;
    for (std::vector<std::string> step : steps) {
      step.insert(step.begin(), {"timeout", kWineBootTimeout});
      const auto started = std::chrono::steady_clock::now();
      const int status = Wait(Start(step, display_.c_str(), out, out), 200000);
      if (status != 0) {
        const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                            std::chrono::steady_clock::now() - started)
                            .count();
        std::string said = ReadWhole(log);
        if (said.size() > 600)
          said = "..." + said.substr(said.size() - 600);
        *why = step[2] + " " + step[3] + ": status " + std::to_string(status) + " after " +
               std::to_string(ms) + " ms" + (status == 124 ? ", timed out" : "") +
               "; it said: " + (said.empty() ? "nothing" : said);
        made = false;
        break;
      }
    }
    if (out >= 0)
      close(out);
    // The settings are read when Wine's first process starts: the server
    // that has read them before goes.
    if (made && !x11Settings.empty())
      EndServer();
    return made;
  }
  // Ends the prefix's server and every process of it (where none runs,
  // there is nothing to end).
  void EndServer() {
    Wait(Start({"timeout", "30", "wineserver", "-k"}, display_.c_str()), 40000);
    Wait(Start({"timeout", "30", "wineserver", "-w"}, display_.c_str()), 40000);
  }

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
