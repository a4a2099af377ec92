// bubblefish under the real xscreensaver daemon, on an Xvfb of the test's
// own: set up as docs/xscreensaver.md says, activated and deactivated with
// xscreensaver-command. xscreensaver refuses to run as
// root, so as root the daemon runs as nobody. Skipped, with the reason,
// where xscreensaver is not installed.
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/engine/raster.h"
#include "platform/record/png_file.h"
#include "platform/x11/xscreensaver_programs.h"
#include "run_program.h"
#include "xvfb.h"

namespace {

using namespace bf::test;
namespace fs = std::filesystem;

struct KnownPicture : XvfbTest {
  using XvfbTest::Picture;
};

// The screen's pixels, 0xRRGGBB.
std::vector<uint32_t> ScreenOf(Display* d, int w, int h) {
  return WindowPixels(d, DefaultRootWindow(d), 0, 0, w, h);
}

// The share (in %) of the pixels clear of the areas' edges that show the
// picture ANDed with the tint.
int TintedShare(const std::vector<uint32_t>& p) {
  int checked = 0, matching = 0;
  for (int y = 4; y < 476; y += 3) {
    for (int x = 4; x < 636; x += 3) {
      const uint32_t c = KnownPicture::Picture(x, y);
      if (c != KnownPicture::Picture(x - 40, y) || c != KnownPicture::Picture(x + 40, y) ||
          c != KnownPicture::Picture(x, y - 40) || c != KnownPicture::Picture(x, y + 40))
        continue;
      checked++;
      matching += p[static_cast<size_t>(y) * 640 + x] == (c & 0x9B9BFFu);
    }
  }
  return checked == 0 ? 0 : matching * 100 / checked;
}

// Black and white pixels the picture and its tint do not have, in a
// cluster: the fish drawn over the desktop.
bool FishDrawn(const std::vector<uint32_t>& p) {
  for (int y = 40; y < 440; y++) {
    for (int x = 40; x < 600; x++) {
      int black = 0, white = 0;
      for (int dy = 0; dy < 8; dy++) {
        for (int dx = 0; dx < 8; dx++) {
          const uint32_t c = p[static_cast<size_t>(y + dy) * 640 + x + dx];
          black += c == 0;
          white += c == 0xFFFFFF;
        }
      }
      if (black >= 4 && white >= 4)
        return true;
    }
  }
  return false;
}

// How many windows the tree below `window` holds.
int WindowsBelow(Display* d, ::Window window) {
  ::Window root = 0, parent = 0, *children = nullptr;
  unsigned count = 0;
  if (!XQueryTree(d, window, &root, &parent, &children, &count))
    return 0;
  int total = static_cast<int>(count);
  for (unsigned i = 0; i < count; i++)
    total += WindowsBelow(d, children[i]);
  if (children != nullptr)
    XFree(children);
  return total;
}

bool Running(pid_t pid) {
  return kill(pid, 0) == 0;
}

// The pids of processes running this program.
std::vector<pid_t> ProcessesOf(const fs::path& program) {
  std::vector<pid_t> pids;
  for (const auto& entry : fs::directory_iterator("/proc")) {
    const std::string name = entry.path().filename();
    if (name.find_first_not_of("0123456789") != std::string::npos)
      continue;
    std::error_code error;
    if (fs::read_symlink(entry.path() / "exe", error) == program)
      pids.push_back(static_cast<pid_t>(std::stol(name)));
  }
  return pids;
}

// The lines docs/xscreensaver.md gives for ~/.xscreensaver: its block that
// starts with "mode:".
std::string DocumentedRecipe() {
  const std::string readme = ReadWhole(fs::path(BF_SOURCE_DIR) / "docs/xscreensaver.md");
  const size_t start = readme.find("\n```\nmode:");
  if (start == std::string::npos)
    return "";
  const size_t from = start + 5;
  const size_t end = readme.find("\n```", from);
  return end == std::string::npos ? "" : readme.substr(from, end + 1 - from);
}

TEST(Xscreensaver, TheDocumentedRecipeMakesItTheSaverAndItEndsWhenDeactivated) {
  if (!Installed("xscreensaver") || !Installed("xscreensaver-command") || !Installed("Xvfb")) {
    GTEST_SKIP() << "xscreensaver or Xvfb is not installed (the bootstrap script's test command "
                    "installs them)";
  }
  // The daemon's user: ourselves, or nobody when we are root.
  uid_t uid = getuid();
  gid_t gid = getgid();
  if (uid == 0) {
    const passwd* nobody = getpwnam("nobody");
    ASSERT_NE(nobody, nullptr) << "no user 'nobody' to run xscreensaver as";
    uid = nobody->pw_uid;
    gid = nobody->pw_gid;
    ASSERT_TRUE(Installed("setpriv")) << "setpriv runs xscreensaver as nobody";
  }
  // A home of its own, with the saver and the settings.
  char pattern[] = "/tmp/bubblefish-xscreensaver-XXXXXX";
  ASSERT_NE(mkdtemp(pattern), nullptr);
  const fs::path home = pattern;
  const fs::path program = home / "bubblefish";
  fs::copy_file(BF_X11_PROGRAM, program);
  // The user's settings: the page's recipe as it stands, after what keeps
  // the test's daemon quiet.
  const std::string recipe = DocumentedRecipe();
  ASSERT_NE(recipe.find("programs:"), std::string::npos) << "docs/xscreensaver.md has the recipe";
  {
    std::ofstream settings(home / ".xscreensaver");
    settings << "timeout: 0:30:00\ncycle: 0:00:00\nlock: False\nfade: False\nunfade: False\n"
                "splash: False\ngrabVideoFrames: False\nchooseRandomImages: False\n"
                "dpmsEnabled: False\n"
             << recipe;
  }
  for (const fs::path& p : {home, program, home / ".xscreensaver"})
    ASSERT_EQ(chown(p.c_str(), uid, gid), 0) << p;

  Xvfb server("640x480x24");
  ASSERT_TRUE(server.Running()) << server.Error();
  Display* d = server.Connection();
  {
    const ::Window root = DefaultRootWindow(d);
    Pixmap pixmap = XCreatePixmap(d, root, 640, 480, 24);
    GC gc = XCreateGC(d, pixmap, 0, nullptr);
    XImage* image = XGetImage(d, root, 0, 0, 640, 480, AllPlanes, ZPixmap);
    for (int y = 0; y < 480; y++)
      for (int x = 0; x < 640; x++)
        XPutPixel(image, x, y, KnownPicture::Picture(x, y));
    XPutImage(d, pixmap, gc, image, 0, 0, 0, 0, 640, 480);
    XDestroyImage(image);
    XSetWindowBackgroundPixmap(d, root, pixmap);
    XClearWindow(d, root);
    XFreeGC(d, gc);
    XFreePixmap(d, pixmap);
    XSync(d, False);
  }
  const std::string env = "HOME=" + home.string() + " DISPLAY=" + server.Name() + " ";
  // bubblefish on its PATH, as installed.
  const char* path = std::getenv("PATH");
  std::vector<std::string> daemon = {
      "env",
      "HOME=" + home.string(),
      "PATH=" + home.string() + ":" + (path ? path : "/usr/bin:/bin"),
      "xscreensaver",
      "--no-splash",
      "--verbose"};
  if (getuid() == 0) {
    daemon.insert(daemon.begin(), {"setpriv", "--reuid=" + std::to_string(uid),
                                   "--regid=" + std::to_string(gid), "--clear-groups"});
  }
  const int log = open((home / "log").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  const pid_t xscreensaver = Start(daemon, server.Name().c_str(), log, log);
  close(log);
  auto command = [&](const std::string& what) {
    return std::system((env + "xscreensaver-command " + what + " >/dev/null 2>&1").c_str()) == 0;
  };
  ASSERT_TRUE(WaitFor([&] { return command("-time"); })) << "the daemon answers";

  const int windowsBefore = WindowsBelow(d, DefaultRootWindow(d));
  ASSERT_TRUE(command("-activate"));
  std::vector<uint32_t> shown;
  const bool showing = WaitFor([&] {
    shown = ScreenOf(d, 640, 480);
    return !shown.empty() && shown[240 * 640] == 0 && shown[240 * 640 + 639] == 0 &&
           FishDrawn(shown);
  });
  const std::vector<pid_t> savers = ProcessesOf(program);
  EXPECT_TRUE(showing) << "the ring and the fish show; the daemon said:\n"
                       << ReadWhole(home / "log");
  EXPECT_EQ(savers.size(), 1u) << "one bubblefish runs";
  EXPECT_GT(TintedShare(shown), 97) << "the desktop that xscreensaver kept, tinted";
  if (const char* shot = std::getenv("BF_XSCREENSAVER_SCREENSHOT"); shot && showing) {
    auto bitmap = bf::Bitmap::Create(640, 480, 0);
    std::copy(shown.begin(), shown.end(), bitmap->Pixels());
    std::string error;
    EXPECT_TRUE(bf::WritePng(*bitmap, shot, &error)) << error;
  }

  // Cycling kills the running hack and starts the next, the same one: the
  // daemon sees the first end while it goes on, and says how it ended.
  ASSERT_TRUE(command("-cycle"));
  EXPECT_TRUE(WaitFor([&] {
    const std::vector<pid_t> now = ProcessesOf(program);
    return now.size() == 1 && now != savers;
  })) << "cycling started bubblefish again";
  // It died of the daemon's SIGTERM, which the daemon takes as the normal
  // end (an exit status of 143 it logs as an abnormal exit).
  const std::string ended =
      savers.empty() ? "" : "child pid " + std::to_string(savers[0]) + " (bubblefish) exited ";
  std::string said;
  EXPECT_TRUE(WaitFor([&] {
    return (said = ReadWhole(home / "log")).find(ended) != std::string::npos;
  })) << "the daemon says how bubblefish ended:\n"
      << said;
  EXPECT_NE(said.find(ended + "normally with SIGTERM"), std::string::npos) << said;
  ASSERT_TRUE(command("-deactivate"));
  EXPECT_TRUE(WaitFor([&] {
    for (pid_t pid : savers)
      if (Running(pid))
        return false;
    return ProcessesOf(program).empty();
  })) << "bubblefish ended";
  EXPECT_TRUE(WaitFor([&] {
    const std::vector<uint32_t> now = ScreenOf(d, 640, 480);
    return !now.empty() && now[240 * 640] == KnownPicture::Picture(0, 240) &&
           now[100 * 640 + 100] == KnownPicture::Picture(100, 100);
  })) << "the desktop shows again";
  // Nothing of it is left on the server: the windows are the daemon's own,
  // as before.
  EXPECT_EQ(WindowsBelow(d, DefaultRootWindow(d)), windowsBefore);
  said = ReadWhole(home / "log");
  EXPECT_EQ(said.find("abnormally"), std::string::npos) << said;

  command("-exit");
  if (!WaitFor([&] { return waitpid(xscreensaver, nullptr, WNOHANG) == xscreensaver; })) {
    kill(xscreensaver, SIGKILL);
    waitpid(xscreensaver, nullptr, 0);
  }
  fs::remove_all(home);
}

// A user's home for the daemon, with bubblefish on its PATH: its user is
// ourselves, or nobody when we are root.
class DaemonHome {
 public:
  DaemonHome() {
    uid_ = getuid();
    gid_ = getgid();
    if (uid_ == 0) {
      const passwd* nobody = getpwnam("nobody");
      if (nobody == nullptr || !Installed("setpriv"))
        return;
      uid_ = nobody->pw_uid;
      gid_ = nobody->pw_gid;
    }
    char pattern[] = "/tmp/bubblefish-xscreensaver-XXXXXX";
    if (mkdtemp(pattern) == nullptr)
      return;
    home_ = pattern;
    program_ = home_ / "bubblefish";
    fs::copy_file(BF_X11_PROGRAM, program_);
    ready_ = chown(home_.c_str(), uid_, gid_) == 0 && chown(program_.c_str(), uid_, gid_) == 0;
  }
  ~DaemonHome() {
    if (!home_.empty())
      fs::remove_all(home_);
  }
  bool Ready() const { return ready_; }
  const fs::path& Home() const { return home_; }
  const fs::path& Program() const { return program_; }
  fs::path Settings() const { return home_ / ".xscreensaver"; }
  // A command run as the user, in its home.
  std::vector<std::string> As(const std::vector<std::string>& command) const {
    const char* path = std::getenv("PATH");
    std::vector<std::string> as = {
        "env", "HOME=" + home_.string(),
        "PATH=" + home_.string() + ":" + (path ? path : "/usr/bin:/bin")};
    if (getuid() == 0) {
      as.insert(as.begin(), {"setpriv", "--reuid=" + std::to_string(uid_),
                             "--regid=" + std::to_string(gid_), "--clear-groups"});
    }
    as.insert(as.end(), command.begin(), command.end());
    return as;
  }

 private:
  uid_t uid_ = 0;
  gid_t gid_ = 0;
  fs::path home_, program_;
  bool ready_ = false;
};

// The daemon on `display` for `home`, its log in the home; ended with
// -exit (or killed) when it goes.
class Daemon {
 public:
  Daemon(const DaemonHome& home, const std::string& display) : home_(home), display_(display) {
    const int log = open((home.Home() / "log").c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    pid_ = Start(home.As({"xscreensaver", "--no-splash", "--verbose"}), display.c_str(), log, log);
    close(log);
  }
  ~Daemon() {
    Command("-exit");
    if (!WaitFor([&] { return waitpid(pid_, nullptr, WNOHANG) == pid_; })) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }
  bool Command(const std::string& what) const {
    const int devnull = open("/dev/null", O_WRONLY);
    const pid_t pid =
        Start(home_.As({"xscreensaver-command", what}), display_.c_str(), devnull, devnull);
    close(devnull);
    return Wait(pid) == 0;
  }

 private:
  const DaemonHome& home_;
  std::string display_;
  pid_t pid_ = -1;
};

// The settings file without what --xscreensaver-add changes: its mode,
// selected, grabDesktopImages and programs settings.
std::string WithoutTheChoice(const std::string& text) {
  std::string kept;
  bool continued = false;
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    const bool ours = continued || line.starts_with("mode:") || line.starts_with("selected:") ||
                      line.starts_with("grabDesktopImages:") || line.starts_with("programs:");
    continued = ours && line.ends_with("\\");
    if (!ours)
      kept += line + "\n";
  }
  return kept;
}

std::vector<std::string> ProgramsOf(const std::string& text) {
  return bf::x11::ProgramEntries(bf::x11::SettingValue(text, "programs").value_or(""));
}

// --xscreensaver-add on the file the settings app writes, then the daemon
// reading it back: bubblefish is the hack it runs, and every other setting
// and hack is as the settings app wrote it; --xscreensaver-remove gives the
// list back.
TEST(Xscreensaver, AddMakesItTheHackOfTheSettingsAppsFileAndRemoveUndoesIt) {
  for (const char* program :
       {"xscreensaver", "xscreensaver-command", "xscreensaver-settings", "Xvfb", "xdotool"}) {
    if (!Installed(program))
      GTEST_SKIP() << program
                   << " is not installed (the bootstrap script's test command "
                      "installs it)";
  }
  const DaemonHome home;
  ASSERT_TRUE(home.Ready()) << "a home of its own, and a user to run the daemon as";
  // Large enough for the settings app's window, which comes up at 0,0.
  Xvfb server("1280x1024x24");
  ASSERT_TRUE(server.Running()) << server.Error();
  const std::string x = "DISPLAY=" + server.Name() + " ";
  std::string written;
  {
    // The settings app writes the file when a setting changes: a click on
    // the check box of a hack of its list turns that hack off.
    const Daemon daemon(home, server.Name());
    ASSERT_TRUE(WaitFor([&] { return daemon.Command("-time"); })) << "the daemon answers";
    const pid_t settings = Start(home.As({"xscreensaver-settings"}), server.Name().c_str(), -1, -1);
    std::string window;
    ASSERT_TRUE(WaitFor(
        [&] {
          window = Output(x + "xdotool search --onlyvisible --name '^XScreenSaver'");
          return !window.empty();
        },
        20000))
        << "the settings app shows";
    window = window.substr(0, window.find('\n'));
    for (int click = 0; click < 5 && !fs::exists(home.Settings()); click++) {
      Output(x + "xdotool mousemove --window " + window + " 30 300 click 1");
      WaitFor([&] { return fs::exists(home.Settings()); }, 3000);
    }
    kill(settings, SIGTERM);
    Wait(settings);
    written = ReadWhole(home.Settings());
  }
  ASSERT_NE(written.find("# Written by xscreensaver-settings"), std::string::npos)
      << "the settings app wrote " << home.Settings() << ":\n"
      << written;
  const std::vector<std::string> hacks = ProgramsOf(written);
  ASSERT_GT(hacks.size(), 100u) << written;

  const auto run = [&](const char* option) {
    char out[] = "/tmp/bubblefish-xscreensaver-out-XXXXXX";
    const int fd = mkstemp(out);
    const int status = Wait(Start(home.As({"bubblefish", option}), nullptr, fd, fd));
    close(fd);
    const std::string said = ReadWhole(out);
    unlink(out);
    return std::pair{status, said};
  };
  const auto [status, said] = run("--xscreensaver-add");
  EXPECT_EQ(status, 0);
  EXPECT_EQ(said, "bubblefish: " + home.Settings().string() + ": put 'bubblefish -root' first of " +
                      "the " + std::to_string(hacks.size() + 1) +
                      " programs and selected it (mode one, selected 0; they were random and "
                      "-1), showing the desktop (grabDesktopImages True; it was False); the old "
                      "one is " +
                      home.Settings().string() + ".bak\n");
  const std::string added = ReadWhole(home.Settings());
  EXPECT_EQ(ReadWhole(home.Settings().string() + ".bak"), written);
  EXPECT_EQ(WithoutTheChoice(added), WithoutTheChoice(written));
  std::vector<std::string> expected = hacks;
  expected.insert(expected.begin(), "bubblefish -root");
  EXPECT_EQ(ProgramsOf(added), expected);

  {
    // The daemon reads it back and runs bubblefish.
    const Daemon daemon(home, server.Name());
    ASSERT_TRUE(WaitFor([&] { return daemon.Command("-time"); })) << "the daemon answers";
    ASSERT_TRUE(daemon.Command("-activate"));
    EXPECT_TRUE(WaitFor([&] { return ProcessesOf(home.Program()).size() == 1; }))
        << "the daemon runs bubblefish; it said:\n"
        << ReadWhole(home.Home() / "log");
    ASSERT_TRUE(daemon.Command("-deactivate"));
    EXPECT_TRUE(WaitFor([&] { return ProcessesOf(home.Program()).empty(); }));
  }

  const auto [removed, saidRemoved] = run("--xscreensaver-remove");
  EXPECT_EQ(removed, 0);
  EXPECT_EQ(saidRemoved, "bubblefish: " + home.Settings().string() +
                             ": took 'bubblefish -root' out of the programs (hack 1 of " +
                             std::to_string(hacks.size() + 1) +
                             "); mode random and selected -1 (they were one and 0); the old one "
                             "is " +
                             home.Settings().string() + ".bak\n");
  const std::string after = ReadWhole(home.Settings());
  EXPECT_EQ(ProgramsOf(after), hacks);
  EXPECT_EQ(bf::x11::SettingValue(after, "mode"), "random");
  EXPECT_EQ(bf::x11::SettingValue(after, "selected"), "-1");
  EXPECT_EQ(WithoutTheChoice(after), WithoutTheChoice(written));
}

}  // namespace
