// The real bubblefish on a real X server (Xvfb), driven with xdotool: no
// mocks. Skipped, with the reason, where Xvfb or xdotool is missing.
#include "xvfb.h"

namespace {

using namespace bf::test;

class X11 : public XvfbTest {
 protected:
  static pid_t StartSaver(const std::string& commandLine = "/S") {
    std::vector<std::string> args = {BF_X11_PROGRAM};
    if (!commandLine.empty())
      args.push_back(commandLine);
    return Start(args, name_.c_str());
  }
};

TEST_F(X11, ShowsTheTintedPictureSwimsAndEndsOnACharacter) {
  const pid_t saver = StartSaver();
  ASSERT_TRUE(WaitFor(Showing)) << "the saver's window shows";
  const std::vector<uint32_t> shown = Screen();
  // The inside of each area, clear of shimmer reaching from its edges, is
  // the picture ANDed with the tint; the outer ring is black.
  int checked = 0, matching = 0;
  for (int y = 4; y < 476; y += 3) {
    for (int x = 4; x < 636; x += 3) {
      if (Picture(x, y) != Picture(x - 40, y) || Picture(x, y) != Picture(x + 40, y) ||
          Picture(x, y) != Picture(x, y - 40) || Picture(x, y) != Picture(x, y + 40)) {
        continue;
      }
      checked++;
      matching += shown[y * 640 + x] == (Picture(x, y) & 0x9B9BFFu);
    }
  }
  EXPECT_GT(matching, checked * 97 / 100) << matching << " of " << checked;
  int ring = 0;
  for (int y = 0; y < 480; y++)
    ring += shown[y * 640] == 0;
  EXPECT_GT(ring, 400);

  ExpectSidewaysSteps(8);

  Xdotool("key x");
  EXPECT_EQ(Wait(saver), 18);
  EXPECT_TRUE(WaitFor([] { return Screen()[240 * 640] == Picture(0, 240); }))
      << "the desktop shows again";
}

TEST_F(X11, AMoveWithOneButtonEndsIt) {
  const pid_t saver = StartSaver();
  ASSERT_TRUE(WaitFor(Showing));
  Xdotool("mousedown 1 mousemove_relative 7 3");
  EXPECT_EQ(Wait(saver), 18);
  Xdotool("mouseup 1");
}

TEST_F(X11, ShiftWithAButtonOrShiftAloneDoesNotEndIt) {
  const pid_t saver = StartSaver();
  ASSERT_TRUE(WaitFor(Showing));
  Xdotool("keydown shift mousedown 1 mousemove_relative 7 3 mouseup 1 keyup shift");
  Xdotool("key shift");
  PointerSteps(10);  // some ticks of the fish
  int status = 0;
  EXPECT_EQ(waitpid(saver, &status, WNOHANG), 0) << "still running";
  Xdotool("key x");
  EXPECT_EQ(Wait(saver), 18);
}

TEST_F(X11, OtherCommandLinesShowTheAboutBox) {
  for (const std::string commandLine : {"", "/s x", "/S "}) {
    const pid_t saver = StartSaver(commandLine);
    // Found by its caption, and holding the keyboard focus.
    ASSERT_TRUE(WaitFor([] {
      const std::string box = Output("xdotool search --name 'THIS SAVER CAN NOT BE CONFIGURED !'");
      return !box.empty() && box == Output("xdotool getwindowfocus");
    })) << "'"
        << commandLine << "'";
    Xdotool("key Return");
    EXPECT_EQ(Wait(saver), 0) << "'" << commandLine << "'";
  }
}

TEST_F(X11, NoDisplayIs255WithOneLine) {
  for (const char* display : {static_cast<const char*>(nullptr), ":987"}) {
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    const pid_t saver = Start({BF_X11_PROGRAM, "/S"}, display, -1, fds[1]);
    close(fds[1]);
    EXPECT_EQ(Wait(saver), 255);
    char text[512] = {};
    const ssize_t n = read(fds[0], text, sizeof text - 1);
    close(fds[0]);
    const std::string message(text, n > 0 ? static_cast<size_t>(n) : 0);
    EXPECT_EQ(message.rfind("bubblefish: cannot open the X display", 0), 0u) << message;
    EXPECT_EQ(std::count(message.begin(), message.end(), '\n'), 1) << message;
  }
}

TEST_F(X11, SigtermRestoresTheDesktop) {
  const pid_t saver = StartSaver();
  ASSERT_TRUE(WaitFor(Showing));
  kill(saver, SIGTERM);
  EXPECT_EQ(Wait(saver), 128 + SIGTERM);
  EXPECT_TRUE(WaitFor([] { return Screen()[240 * 640] == Picture(0, 240); }));
  // The grabs are gone: another client can take the keyboard.
  const ::Window root = DefaultRootWindow(display_);
  EXPECT_EQ(XGrabKeyboard(display_, root, False, GrabModeAsync, GrabModeAsync, CurrentTime),
            GrabSuccess);
  XUngrabKeyboard(display_, CurrentTime);
  XSync(display_, False);
}

TEST_F(X11, AnotherVisualTakesTheFailureRoad) {
  // A 16-bit screen of its own: the screen's context cannot be had, so
  // set-up fails, the failure box shows, and the run ends with 18.
  pid_t server = -1;
  std::string name;
  ASSERT_TRUE(StartXvfb("320x200x16", &server, &name));
  const pid_t saver = Start({BF_X11_PROGRAM, "/S"}, name.c_str());
  const std::string env = "DISPLAY=" + name + " ";
  EXPECT_TRUE(WaitFor([&] {
    const std::string box = Output(env + "xdotool search --name 'BIG PROBLEMS !'");
    return !box.empty() && box == Output(env + "xdotool getwindowfocus");
  }));
  std::system((env + "xdotool key Return >/dev/null 2>&1").c_str());
  EXPECT_EQ(Wait(saver), 18);
  kill(server, SIGTERM);
  waitpid(server, nullptr, 0);
}

}  // namespace
