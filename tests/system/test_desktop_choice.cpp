// How bubblefish chooses its desktop: the first backend that has what it
// needs, or the one BUBBLEFISH_BACKEND names; a hack always on X. What it
// says when one is passed over or none can be had, in one line.
#include "xvfb.h"

#include <algorithm>
#include <string>
#include <vector>

namespace bf::test {
namespace {

struct Ran {
  int status = -1;
  std::string err;
};

// Runs bubblefish with `environment` (and no DISPLAY unless it sets one),
// pressing Return on `display` once the about box shows there.
Ran RunBubblefish(const std::vector<std::string>& environment, const std::vector<std::string>& args,
                  const std::string& display = "") {
  int fds[2];
  if (pipe(fds) != 0) {
    return {};
  }
  std::vector<std::string> command = {"env", "-u", "WAYLAND_DISPLAY", "XDG_RUNTIME_DIR=/tmp"};
  command.insert(command.end(), environment.begin(), environment.end());
  command.push_back(BF_X11_PROGRAM);
  command.insert(command.end(), args.begin(), args.end());
  const pid_t pid = Start(command, display.empty() ? nullptr : display.c_str(), -1, fds[1]);
  close(fds[1]);
  if (!display.empty()) {
    WaitFor([&] {
      return !Output("DISPLAY=" + display +
                     " xdotool search --name 'THIS SAVER CAN NOT BE CONFIGURED !'")
                  .empty();
    });
    Output("DISPLAY=" + display + " xdotool key Return");
  }
  Ran ran;
  ran.status = Wait(pid);
  char buffer[512];
  for (ssize_t n; (n = read(fds[0], buffer, sizeof buffer)) > 0;) {
    ran.err.append(buffer, static_cast<size_t>(n));
  }
  close(fds[0]);
  return ran;
}

TEST(DesktopChoice, TheFirstBackendWithWhatItNeedsOrTheOneNamed) {
  if (!Installed("Xvfb") || !Installed("xdotool")) {
    GTEST_SKIP() << "Xvfb or xdotool is not installed (the bootstrap script installs them)";
  }
  Xvfb server("640x480x24");
  ASSERT_TRUE(server.Running()) << server.Error();
  const std::string x = server.Name();
  const std::string noX =
      "bubblefish: cannot open the X display ':987' (is the X server running, and may this user "
      "connect to it?)\n";
#ifdef BF_WAYLAND
  const std::string names = "neither wayland nor x11";
  // A compositor that cannot be reached: said, and the X display used.
  const Ran passedOver = RunBubblefish({"WAYLAND_DISPLAY=wayland-none"}, {}, x);
  EXPECT_EQ(passedOver.status, 0);
  EXPECT_EQ(passedOver.err,
            "bubblefish: cannot connect to the Wayland compositor 'wayland-none'; "
            "using the X display " +
                x + "\n");
  // X11 named: the compositor is not tried.
  const Ran named = RunBubblefish(
      {"WAYLAND_DISPLAY=wayland-none", "BUBBLEFISH_BACKEND=x11", "DISPLAY=:987"}, {"/S"});
  EXPECT_EQ(named.status, 255);
  EXPECT_EQ(named.err, noX);
  // A hack runs on X whatever is named.
  const Ran hack = RunBubblefish(
      {"WAYLAND_DISPLAY=wayland-none", "BUBBLEFISH_BACKEND=wayland", "DISPLAY=:987"}, {"-root"});
  EXPECT_EQ(hack.status, 255);
  EXPECT_EQ(hack.err, noX);
#else
  const std::string names = "not x11";
#endif
  const Ran unknown = RunBubblefish({"BUBBLEFISH_BACKEND=gnome"}, {"/S"});
  EXPECT_EQ(unknown.status, 255);
  EXPECT_EQ(unknown.err, "bubblefish: BUBBLEFISH_BACKEND='gnome' is " + names + "\n");
}

// Each message of a start that cannot go on says what is wrong and what to
// do, in one line.
TEST(DesktopChoice, EachMessageSaysWhatIsWrongAndWhatToDo) {
#ifdef BF_WAYLAND
  const std::string noneSet =
      "bubblefish: no display to run on: neither WAYLAND_DISPLAY nor DISPLAY is set; run it "
      "inside a desktop session, or set one of them to the display's name\n";
#else
  const std::string noneSet =
      "bubblefish: no display to run on: DISPLAY is not set; run it inside a desktop session, "
      "or set it to the display's name\n";
#endif
  const std::string hack =
      "bubblefish: hack mode (-root, -window-id) is for X11, where xscreensaver starts it, and "
      "DISPLAY is not set";
  const struct {
    std::vector<std::string> environment;
    std::vector<std::string> args;
    int status;
    std::string err;
  } cases[] = {
      {{}, {"/S"}, 255, noneSet},
      {{}, {}, 255, noneSet},
      {{"WAYLAND_DISPLAY="}, {"/S"}, 255, noneSet},
      {{"WAYLAND_DISPLAY=wayland-1"},
       {"-root"},
       255,
       hack + "; on Wayland run 'bubblefish /S' instead\n"},
      {{"WAYLAND_DISPLAY=wayland-1", "BUBBLEFISH_BACKEND=x11"},
       {"-window-id", "0x400001"},
       255,
       hack + "; on Wayland run 'bubblefish /S' instead\n"},
      {{}, {"--root"}, 255, hack + "; start it from xscreensaver, or set DISPLAY\n"},
      {{}, {"--rooted"}, 2, "bubblefish: unknown option '--rooted' (see --help)\n"},
      {{},
       {"--xscreensaver-add", "-root"},
       2,
       "bubblefish: --xscreensaver-add runs no saver, so it takes none of -root, -window-id, "
       "-delay, --verbose and --trace\n"},
      {{"HOME=/nonexistent/home"}, {"--xscreensaver-remove"}, 0, ""},
      {{"HOME=/proc"},
       {"--xscreensaver-add"},
       2,
       "bubblefish: cannot write /proc/.xscreensaver: No such file or directory\n"},
  };
  for (const auto& c : cases) {
    const Ran ran = RunBubblefish(c.environment, c.args);
    const std::string shown =
        testing::PrintToString(c.environment) + " " + testing::PrintToString(c.args);
    EXPECT_EQ(ran.status, c.status) << shown;
    if (!c.err.empty()) {
      EXPECT_EQ(ran.err, c.err) << shown;
    } else {
      EXPECT_EQ(std::count(ran.err.begin(), ran.err.end(), '\n'), c.status == 0 ? 0 : 1)
          << shown << ": " << ran.err;
    }
  }
  // On a display: BUBBLEFISH_FPS that is no speed is said with its range,
  // and the saver runs at its default.
  if (!Installed("Xvfb") || !Installed("xdotool")) {
    GTEST_SKIP() << "Xvfb or xdotool is not installed (the bootstrap script installs them)";
  }
  Xvfb server("640x480x24");
  ASSERT_TRUE(server.Running()) << server.Error();
  for (const char* fps : {"abc", "-1", "100001", ""}) {
    const Ran ran = RunBubblefish({std::string("BUBBLEFISH_FPS=") + fps}, {}, server.Name());
    EXPECT_EQ(ran.status, 0) << fps;
    EXPECT_EQ(ran.err, std::string("bubblefish: BUBBLEFISH_FPS='") + fps +
                           "' is not a whole number from 0 to 100000 (0: as fast as it goes); "
                           "using 20\n");
  }
}

}  // namespace
}  // namespace bf::test
