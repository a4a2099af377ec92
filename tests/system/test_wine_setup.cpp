// bubblefish-setup.exe under Wine, as a user meets it: its pages, gone
// through with every default by a small Windows program of the tests
// (setup_probe.exe), say where the files go, fit their labels, carry the
// project's branding and open the Screen Saver settings at the end; making
// bubblefish the current saver switches the screen saver on, and the
// uninstaller puts back what that replaced. Skipped, with the reason, where
// Wine, the cross-built setup or the probe is missing.
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "run_program.h"
#include "wine_prefix.h"
#include "xvfb.h"

namespace {

using namespace bf::test;

// Every Wine command is bounded.
constexpr const char* kRunTimeout = "90";
constexpr const char* kDesktop = "HKCU\\Control Panel\\Desktop";
constexpr const char* kOurs = "C:\\windows\\system32\\bubblefish.scr";

class WineSetup : public XvfbTest {
 protected:
  static void SetUpTestSuite() {
    if (std::string(BF_WINDOWS_SETUP).empty()) {
      skip_ =
          "bubblefish-setup.exe was not built: the build found no mingw-w64 or no makensis (the "
          "bootstrap script installs g++-mingw-w64-x86-64 and nsis)";
      return;
    }
    skip_ = WhyNoWine();
    if (!skip_.empty()) {
      return;
    }
    StartDisplay();
    if (!skip_.empty()) {
      return;
    }
    prefix_ = std::make_unique<WinePrefix>(
        "wine-setup", name_, std::vector<std::pair<std::string, std::string>>{{"Managed", "N"}});
    if (!prefix_->Ready()) {
      skip_ = prefix_->Error();
    }
  }
  static void TearDownTestSuite() {
    prefix_.reset();
    StopDisplay();
  }

  static std::filesystem::path Drive() { return prefix_->Folder() / "prefix" / "drive_c"; }
  static std::filesystem::path InstalledScr() {
    return Drive() / "windows" / "system32" / "bubblefish.scr";
  }
  static std::filesystem::path UninstallerFolder() {
    return Drive() / "Program Files" / "Bubblefish";
  }

  // Runs a Wine program and waits for every Wine process to end (an
  // uninstaller goes on in a copy of itself, the finish page's command runs
  // on its own): its status.
  static int Run(std::vector<std::string> args) {
    args.insert(args.begin(), {"timeout", kRunTimeout, "wine"});
    const int status = Wait(Start(args, name_.c_str()), 100000);
    WaitForWine();
    return status;
  }
  static void WaitForWine() {
    Wait(Start({"timeout", kRunTimeout, "wineserver", "-w"}, name_.c_str()), 100000);
  }
  static std::optional<std::string> Registry(const std::string& key, const std::string& value) {
    return RegistryValue(prefix_->Folder(), key, value);
  }
  // Sets a value of the desktop's settings, or removes it.
  static void SetDesktop(const std::string& value, const std::optional<std::string>& data) {
    if (data) {
      ASSERT_EQ(Run({"reg", "add", kDesktop, "/v", value, "/d", *data, "/f"}), 0);
    } else {
      const int status = Run({"reg", "delete", kDesktop, "/v", value, "/f"});
      ASSERT_TRUE(status == 0 || status == 1) << "reg delete: " << status;
    }
  }
  // The uninstaller, as Add/Remove Programs' quiet entry runs it. Under a
  // loaded Wine the copy of itself it starts fails now and then, and it
  // returns 2 having removed nothing: it is run again then, as a user would,
  // up to 3 times.
  static void Uninstall() {
    const std::vector<std::string> uninstall = {"C:\\Program Files\\Bubblefish\\uninstall.exe",
                                                "/S"};
    int status = Run(uninstall);
    for (int again = 0; again < 3 && status == 2 &&
                        std::filesystem::is_regular_file(UninstallerFolder() / "uninstall.exe") &&
                        std::filesystem::is_regular_file(InstalledScr());
         again++) {
      std::fprintf(stderr, "the uninstaller returned 2 with nothing removed: run again\n");
      status = Run(uninstall);
    }
    ASSERT_EQ(status, 0);
    EXPECT_TRUE(WaitFor([] { return !std::filesystem::exists(UninstallerFolder()); }, 30000))
        << "the uninstaller's folder goes";
    EXPECT_FALSE(std::filesystem::exists(InstalledScr()));
    // Nothing of one uninstall acts in what follows: a copy of the
    // uninstaller that outlived the waits would take the next one's entry.
    Wait(Start({"timeout", kRunTimeout, "wineserver", "-k"}, name_.c_str()), 100000);
    WaitForWine();
  }

  static inline std::unique_ptr<WinePrefix> prefix_;
};

// One control of a page as setup_probe.exe saw it.
struct Control {
  int id = 0;
  std::string kind;  // its window class
  unsigned long style = 0;
  std::string text;
  long items = -1;  // a tree view's
};
using Page = std::vector<Control>;

// setup_probe.exe's pages, and the setup's exit status (-1 where it gave
// none).
std::vector<Page> ReadPages(const std::string& out, int* exitStatus) {
  std::vector<Page> pages;
  *exitStatus = -1;
  std::istringstream in(out);
  for (std::string line; std::getline(in, line);) {
    if (!line.empty() && line.back() == '\r')
      line.pop_back();
    std::istringstream words(line);
    std::string word;
    words >> word;
    if (word == "page") {
      pages.emplace_back();
    } else if (word == "control" && !pages.empty()) {
      Control control;
      words >> control.id >> control.kind >> std::hex >> control.style;
      words.get();
      std::getline(words, control.text);
      pages.back().push_back(control);
    } else if (word == "items" && !pages.empty() && !pages.back().empty()) {
      words >> pages.back().back().items;
    } else if (word == "exit") {
      words >> *exitStatus;
    }
  }
  return pages;
}

const Control* Find(const Page& page, int id) {
  for (const Control& control : page)
    if (control.id == id)
      return &control;
  return nullptr;
}
std::string TextOf(const Page& page, int id) {
  const Control* control = Find(page, id);
  return control ? control->text : "(no control " + std::to_string(id) + ")";
}

// The interactive setup with its defaults: welcome, components, the
// uninstaller's folder, finish with "Open Screen Saver settings" ticked.
// control.exe is the probe itself there, which writes down its command line.
TEST_F(WineSetup, ItsPagesSayWhereFilesGoFitTheirLabelsAndOpenTheScreenSaverSettings) {
  if (std::string(BF_SETUP_PROBE).empty()) {
    GTEST_SKIP() << "setup_probe.exe was not built (no mingw-w64)";
  }
  const std::filesystem::path system = Drive() / "windows" / "system32";
  std::filesystem::copy_file(BF_SETUP_PROBE, system / "control.exe",
                             std::filesystem::copy_options::overwrite_existing);
  std::filesystem::copy_file(BF_WINDOWS_SETUP, Drive() / "bubblefish-setup.exe",
                             std::filesystem::copy_options::overwrite_existing);
  const std::filesystem::path commandLine = Drive() / "control-command-line.txt";
  std::filesystem::remove(commandLine);
  SetDesktop("SCRNSAVE.EXE", std::nullopt);
  SetDesktop("ScreenSaveActive", "0");

  const ProgramResult probe = RunProgram(
      {"timeout", kRunTimeout, "wine", BF_SETUP_PROBE, "C:\\bubblefish-setup.exe"},
      prefix_->Folder(),
      {{"DISPLAY", name_}, {"WINEDLLOVERRIDES", "mscoree,mshtml=;control.exe=n"}}, 100000);
  WaitForWine();
  ASSERT_EQ(probe.status, 0) << probe.err;
  int exitStatus = -1;
  const std::vector<Page> pages = ReadPages(probe.out, &exitStatus);
  EXPECT_EQ(exitStatus, 0);
  ASSERT_EQ(pages.size(), 4u) << probe.out;
  const Page &welcome = pages[0], &components = pages[1], &folder = pages[2], &finish = pages[3];

  // The branding line is the project's, on the pages that show one (the
  // welcome and finish pages have none); NSIS's own is nowhere.
  for (const Page* page : {&components, &folder})
    EXPECT_EQ(TextOf(*page, 1028), std::string("bubblefish ") + BF_VERSION);
  for (const Page& page : pages)
    for (const Control& control : page)
      EXPECT_EQ(control.text.find("Nullsoft"), std::string::npos) << control.text;
  EXPECT_EQ(TextOf(welcome, 1201), "Welcome to Bubblefish Setup");

  // Both components are listed, and none is cut off: a longer label gives
  // the list a horizontal scroll bar.
  const Control* list = Find(components, 1032);
  ASSERT_NE(list, nullptr) << "no component list";
  EXPECT_EQ(list->kind, "SysTreeView32");
  EXPECT_EQ(list->items, 2);
  EXPECT_EQ(list->style & 0x00100000ul, 0ul) << "WS_HSCROLL: a label is cut off";

  // The folder page says the saver goes to the system folder and only the
  // uninstaller to the folder chosen.
  EXPECT_EQ(TextOf(folder, 1037), "Choose the Uninstaller's Folder");
  EXPECT_EQ(TextOf(folder, 1038),
            "bubblefish.scr goes into the system folder; only its uninstaller goes here.");
  EXPECT_EQ(TextOf(folder, 1006),
            "Setup puts bubblefish.scr into the system folder, C:\\windows\\system32, where the "
            "Screen Saver settings find screen savers, for every user. The folder below holds "
            "only its uninstaller, uninstall.exe. Click Browse to choose another one, then "
            "Install.");
  EXPECT_EQ(TextOf(folder, 1020), "Uninstaller folder");
  EXPECT_EQ(TextOf(folder, 1019), "C:\\Program Files\\Bubblefish");

  // The finish page offers the settings, ticked (BS_AUTOCHECKBOX), and
  // Finish opened them.
  const auto offer = std::find_if(finish.begin(), finish.end(), [](const Control& control) {
    return control.text == "Open Screen Saver settings";
  });
  ASSERT_TRUE(offer != finish.end()) << "no \"Open Screen Saver settings\"";
  EXPECT_EQ(offer->kind, "Button");
  EXPECT_EQ(offer->style & 0xF, 3ul) << "an automatic check box";
  EXPECT_EQ(ReadWhole(commandLine),
            "\"C:\\windows\\system32\\control.exe\" desk.cpl,,@screensaver\n");

  // The ticked "Set as screen saver" made it current and switched the
  // screen saver on; the uninstaller puts both back.
  EXPECT_EQ(ReadWhole(InstalledScr()), ReadWhole(BF_WINDOWS_SCR));
  EXPECT_EQ(Registry(kDesktop, "SCRNSAVE.EXE"), kOurs);
  EXPECT_EQ(Registry(kDesktop, "ScreenSaveActive"), "1");
  Uninstall();
  EXPECT_EQ(Registry(kDesktop, "SCRNSAVE.EXE"), std::nullopt);
  EXPECT_EQ(Registry(kDesktop, "ScreenSaveActive"), "0");
}

// The silent setup: what the desktop's two settings are before, after the
// setup and after the uninstaller (nothing: no such value).
TEST_F(WineSetup, MakingItCurrentSwitchesTheSaverOnAndTheUninstallerPutsBackWhatItReplaced) {
  using Value = std::optional<std::string>;
  const std::string other = "C:\\windows\\system32\\other.scr";
  const std::string third = "C:\\windows\\system32\\third.scr";
  struct Case {
    const char* name;
    Value saver, active;                           // before
    std::vector<std::vector<std::string>> setups;  // the setups run, in order
    Value chosenAfter;                             // a saver the user chose after, with "1"
    Value saverInstalled, activeInstalled;         // after the setups
    Value saverAfter, activeAfter;                 // after the uninstaller
  };
  const std::vector<std::string> setSaver = {"/S", "/SETSAVER"}, quiet = {"/S"};
  const std::vector<Case> cases = {
      {"\"(None)\" before: switched on, then off and none again",
       std::nullopt,
       "0",
       {setSaver},
       std::nullopt,
       kOurs,
       "1",
       std::nullopt,
       "0"},
      {"never set before: both removed again",
       std::nullopt,
       std::nullopt,
       {setSaver},
       std::nullopt,
       kOurs,
       "1",
       std::nullopt,
       std::nullopt},
      {"another saver before: it comes back",
       other,
       "1",
       {setSaver},
       std::nullopt,
       kOurs,
       "1",
       other,
       "1"},
      {"/S alone changes neither", other, "0", {quiet}, std::nullopt, other, "0", other, "0"},
      {"set up twice: the first one's saver comes back",
       other,
       "0",
       {setSaver, setSaver},
       std::nullopt,
       kOurs,
       "1",
       other,
       "0"},
      {"another saver chosen since: it stays",
       other,
       "0",
       {setSaver},
       third,
       third,
       "1",
       third,
       "1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetDesktop("SCRNSAVE.EXE", c.saver);
    SetDesktop("ScreenSaveActive", c.active);
    for (std::vector<std::string> setup : c.setups) {
      setup.insert(setup.begin(), BF_WINDOWS_SETUP);
      ASSERT_EQ(Run(setup), 0);
    }
    if (c.chosenAfter) {
      SetDesktop("SCRNSAVE.EXE", c.chosenAfter);
      SetDesktop("ScreenSaveActive", "1");
    }
    EXPECT_EQ(Registry(kDesktop, "SCRNSAVE.EXE"), c.saverInstalled);
    EXPECT_EQ(Registry(kDesktop, "ScreenSaveActive"), c.activeInstalled);
    Uninstall();
    EXPECT_EQ(Registry(kDesktop, "SCRNSAVE.EXE"), c.saverAfter);
    EXPECT_EQ(Registry(kDesktop, "ScreenSaveActive"), c.activeAfter);
    EXPECT_EQ(RunProgram({"timeout", "60", "wine", "reg", "query", "HKCU\\Software\\Bubblefish"},
                         prefix_->Folder(), {}, 70000)
                  .status,
              1)
        << "what setup kept goes with it";
  }
}

}  // namespace
