// bubblefish as an xscreensaver hack, on a real X server (Xvfb): the saver
// inside a window it is given, which a client of the test's own holds like
// the daemon would, showing a known picture.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <optional>

#include "fish.h"
#include "run_program.h"
#include "xvfb.h"

namespace {

using namespace bf::test;

// The suite's known picture.
struct KnownPicture : XvfbTest {
  using XvfbTest::Picture;
  using XvfbTest::Screen;
};

// A window of the test's own connection showing the picture (as its
// background, so that the server shows it again when a child goes).
class PictureWindow {
 public:
  PictureWindow(Display* display, int width, int height)
      : display_(display), width_(width), height_(height) {
    const ::Window root = DefaultRootWindow(display_);
    window_ = XCreateSimpleWindow(display_, root, 0, 0, static_cast<unsigned>(width),
                                  static_cast<unsigned>(height), 0, 0, 0);
    Pixmap pixmap = XCreatePixmap(display_, window_, static_cast<unsigned>(width),
                                  static_cast<unsigned>(height), 24);
    GC gc = XCreateGC(display_, pixmap, 0, nullptr);
    XImage* image = XGetImage(display_, root, 0, 0, static_cast<unsigned>(width),
                              static_cast<unsigned>(height), AllPlanes, ZPixmap);
    for (int y = 0; y < height; y++)
      for (int x = 0; x < width; x++)
        XPutPixel(image, x, y, KnownPicture::Picture(x, y));
    XPutImage(display_, pixmap, gc, image, 0, 0, 0, 0, static_cast<unsigned>(width),
              static_cast<unsigned>(height));
    XDestroyImage(image);
    XSetWindowBackgroundPixmap(display_, window_, pixmap);
    XFreeGC(display_, gc);
    XFreePixmap(display_, pixmap);
    XMapRaised(display_, window_);
    XClearWindow(display_, window_);
    XSync(display_, False);
  }
  ~PictureWindow() { Destroy(); }
  void Destroy() {
    if (window_ != 0)
      XDestroyWindow(display_, window_);
    window_ = 0;
    XSync(display_, False);
  }
  ::Window Id() const { return window_; }
  std::string Hex() const {
    char text[32];
    std::snprintf(text, sizeof text, "0x%lx", window_);
    return text;
  }
  // Its pixels as the screen shows them (the saver's child included).
  std::vector<uint32_t> Pixels(int left = 0, int top = 0, int w = -1, int h = -1) const {
    w = w < 0 ? width_ : w;
    h = h < 0 ? height_ : h;
    return WindowPixels(display_, window_, left, top, w, h);
  }
  // The saver shows in it: its black ring at the middle of both sides.
  bool Showing() const {
    const std::vector<uint32_t> p = Pixels();
    const size_t middle = static_cast<size_t>(height_ / 2) * width_;
    return !p.empty() && p[middle] == 0 && p[middle + width_ - 1] == 0;
  }
  // The window shows the picture, untouched.
  bool AsItWas() const {
    const std::vector<uint32_t> p = Pixels();
    for (int y = 0; y < height_; y++)
      for (int x = 0; x < width_; x++)
        if (p.empty() || p[static_cast<size_t>(y) * width_ + x] != KnownPicture::Picture(x, y))
          return false;
    return true;
  }
  // Of the pixels clear of the areas' edges, the share (in %) that show the
  // picture ANDed with the tint.
  int TintedShare() const {
    const std::vector<uint32_t> p = Pixels();
    int checked = 0, matching = 0;
    for (int y = 4; y < height_ - 4; y += 3) {
      for (int x = 4; x < width_ - 4; x += 3) {
        const uint32_t c = KnownPicture::Picture(x, y);
        if (c != KnownPicture::Picture(x - 40, y) || c != KnownPicture::Picture(x + 40, y) ||
            c != KnownPicture::Picture(x, y - 40) || c != KnownPicture::Picture(x, y + 40)) {
          continue;
        }
        checked++;
        matching += p[static_cast<size_t>(y) * width_ + x] == (c & 0x9B9BFFu);
      }
    }
    return checked == 0 ? 0 : matching * 100 / checked;
  }
  // Where a fish sprite is drawn whole (its top left corner), looked for
  // within `margin` pixels of `near` if given, else everywhere.
  std::optional<std::pair<int, int>> Fish(const std::vector<Sprite>& sprites,
                                          std::optional<std::pair<int, int>> near,
                                          int margin = 24) const {
    int left = 0, top = 0, w = width_, h = height_;
    if (near) {
      left = std::max(0, near->first - margin);
      top = std::max(0, near->second - margin);
      w = std::min(width_, near->first + 32 + margin) - left;
      h = std::min(height_, near->second + 32 + margin) - top;
    }
    const auto found = FindFish(Pixels(left, top, w, h), w, h, sprites, left, top);
    if (!found)
      return std::nullopt;
    return std::make_pair(found->left, found->top);
  }

 private:
  Display* display_;
  int width_, height_;
  ::Window window_ = 0;
};

class X11Hack : public XvfbTest {
 protected:
  // bubblefish with these arguments, stderr into a pipe.
  pid_t StartHack(const std::vector<std::string>& args) {
    std::vector<std::string> command = {BF_X11_PROGRAM};
    command.insert(command.end(), args.begin(), args.end());
    int fds[2];
    if (pipe(fds) != 0)
      return -1;
    const pid_t pid = Start(command, name_.c_str(), -1, fds[1]);
    close(fds[1]);
    errors_ = fds[0];
    return pid;
  }
  // What it wrote on stderr; once it has ended.
  std::string Errors() {
    std::string text;
    char buffer[512];
    for (ssize_t n; errors_ >= 0 && (n = read(errors_, buffer, sizeof buffer)) > 0;)
      text.append(buffer, static_cast<size_t>(n));
    return text;
  }
  void TearDown() override {
    if (errors_ >= 0)
      close(errors_);
  }
  static bool OthersCanGrabTheKeyboard() {
    const ::Window root = DefaultRootWindow(display_);
    const int result =
        XGrabKeyboard(display_, root, False, GrabModeAsync, GrabModeAsync, CurrentTime);
    if (result == GrabSuccess)
      XUngrabKeyboard(display_, CurrentTime);
    XSync(display_, False);
    return result == GrabSuccess;
  }
  int errors_ = -1;
};

TEST_F(X11Hack, DrawsTheTintedPictureAndTheFishInTheGivenWindowAndTakesNoGrab) {
  PictureWindow window(display_, 640, 480);
  const Where pointer = Pointer();
  const pid_t saver = StartHack({"-window-id", window.Hex()});
  ASSERT_TRUE(WaitFor([&] { return window.Showing(); })) << "the saver shows in the window";
  EXPECT_GT(window.TintedShare(), 97);

  // The fish is drawn into the window and swims one pixel sideways per
  // tick, while the real pointer stays where it was.
  const std::vector<Sprite> sprites = FishSprites();
  ASSERT_FALSE(sprites.empty());
  std::optional<std::pair<int, int>> fish;
  ASSERT_TRUE(WaitFor([&] { return (fish = window.Fish(sprites, std::nullopt)).has_value(); }))
      << "the fish is drawn";
  std::vector<int> xs = {fish->first};
  EXPECT_TRUE(WaitFor([&] {
    if (auto now = window.Fish(sprites, fish)) {
      fish = now;
      if (now->first != xs.back())
        xs.push_back(now->first);
    }
    return xs.size() > 8;
  })) << "the fish moved "
      << xs.size() - 1 << " times";
  for (size_t i = 1; i < xs.size(); i++)
    EXPECT_EQ(std::abs(xs[i] - xs[i - 1]), 1) << "step " << i;
  EXPECT_EQ(Pointer().x, pointer.x);
  EXPECT_EQ(Pointer().y, pointer.y);

  EXPECT_TRUE(OthersCanGrabTheKeyboard()) << "the hack holds no grab";

  kill(saver, SIGTERM);
  EXPECT_EQ(DiedOf(saver), SIGTERM);
  EXPECT_TRUE(WaitFor([&] { return window.AsItWas(); })) << "the window is left as it was";
  EXPECT_EQ(Errors(), "");
}

TEST_F(X11Hack, APreviewWindowOf300By200Works) {
  PictureWindow window(display_, 300, 200);
  const pid_t saver = StartHack({"--window-id", std::to_string(window.Id())});
  ASSERT_TRUE(WaitFor([&] { return window.Showing(); }));
  EXPECT_GT(window.TintedShare(), 90);
  // Outside the window the root is untouched.
  const std::vector<uint32_t> screen = Screen();
  EXPECT_EQ(screen[240 * 640 + 639], Picture(639, 240));
  EXPECT_EQ(screen[479 * 640], Picture(0, 479));
  kill(saver, SIGTERM);
  EXPECT_EQ(DiedOf(saver), SIGTERM);
  EXPECT_TRUE(WaitFor([&] { return window.AsItWas(); }));
}

TEST_F(X11Hack, ItsWindowDestroyedEndsItWithStatus0AndNoErrorDump) {
  for (const bool verbose : {false, true}) {
    PictureWindow window(display_, 640, 480);
    std::vector<std::string> args = {"-root"};
    if (verbose)
      args.push_back("--verbose");
    setenv("XSCREENSAVER_WINDOW", window.Hex().c_str(), 1);
    const pid_t saver = StartHack(args);
    unsetenv("XSCREENSAVER_WINDOW");
    ASSERT_TRUE(WaitFor([&] { return window.Showing(); }));
    const std::string id = window.Hex();
    window.Destroy();
    EXPECT_EQ(Wait(saver), 0);
    const std::string errors = Errors();
    if (verbose) {
      EXPECT_EQ(errors, "bubblefish: the window " + id + " was destroyed; ending\n") << errors;
    } else {
      EXPECT_EQ(errors, "");
    }
    close(errors_);
    errors_ = -1;
  }
}

// -delay is the time a frame takes, as the hacks have it; the fish takes one
// step a frame at most, so a slow frame paces its steps.
TEST_F(X11Hack, DelayHoldsEachFrameToItsMicroseconds) {
  const std::vector<Sprite> sprites = FishSprites();
  ASSERT_FALSE(sprites.empty());
  for (const std::string delay : {"250000", "20000"}) {
    PictureWindow window(display_, 320, 240);
    const pid_t saver = StartHack({"-window-id", window.Hex(), "-delay", delay});
    ASSERT_TRUE(WaitFor([&] { return window.Showing(); })) << delay;
    std::optional<std::pair<int, int>> fish;
    ASSERT_TRUE(WaitFor([&] { return (fish = window.Fish(sprites, std::nullopt)).has_value(); }))
        << delay;
    // Six steps seen: five whole frames between the first and the last.
    int steps = 0;
    std::chrono::steady_clock::time_point first;
    EXPECT_TRUE(WaitFor([&] {
      if (auto now = window.Fish(sprites, fish); now && now != fish) {
        fish = now;
        if (steps++ == 0)
          first = std::chrono::steady_clock::now();
      }
      return steps == 6;
    })) << delay
        << ": the fish swims";
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now() - first);
    if (delay == "250000") {
      // 5 x 250 ms, less what seeing the first step late may take off.
      EXPECT_GE(took.count(), 1000) << "five steps at -delay 250000";
    }
    kill(saver, SIGTERM);
    EXPECT_EQ(DiedOf(saver), SIGTERM) << delay;
    EXPECT_EQ(Errors(), "") << delay;
    close(errors_);
    errors_ = -1;
  }
}

TEST_F(X11Hack, ABadDelayIsStatus2WithOneLine) {
  for (const char* delay : {"-1", "1e5", "10000001", "99999999999", "0x10"}) {
    const pid_t saver = StartHack({"-root", "-delay", delay});
    EXPECT_EQ(Wait(saver), 2) << delay;
    EXPECT_EQ(Errors(), "bubblefish: -delay '" + std::string(delay) +
                            "' is not a whole number of microseconds from 0 to 10000000\n")
        << delay;
    close(errors_);
    errors_ = -1;
  }
}

// A home of a test's own where the user allows desktop grabs; removed with it.
class GrabbingHome {
 public:
  GrabbingHome() : home_("bubblefish-hack-home") {
    if (std::FILE* f = std::fopen((Path() + "/.xscreensaver").c_str(), "w")) {
      std::fputs("grabDesktopImages: True\n", f);
      std::fclose(f);
    }
  }
  const std::string& Path() const { return home_.Path(); }

 private:
  bf::test::TemporaryFolder home_;
};

// Runs `start` with HOME set to `home` and XSCREENSAVER_WINDOW to `window`
// (unset if empty), and puts both back.
template <typename F>
pid_t WithEnvironment(const std::string& home, const std::string& window, F start) {
  const char* before = std::getenv("HOME");
  const std::string oldHome = before != nullptr ? before : "";
  setenv("HOME", home.c_str(), 1);
  if (window.empty())
    unsetenv("XSCREENSAVER_WINDOW");
  else
    setenv("XSCREENSAVER_WINDOW", window.c_str(), 1);
  const pid_t pid = start();
  unsetenv("XSCREENSAVER_WINDOW");
  if (before != nullptr)
    setenv("HOME", oldHome.c_str(), 1);
  else
    unsetenv("HOME");
  return pid;
}

// The screen shows the known picture ANDed with the tint (the share, in %,
// of the pixels clear of the areas' edges). Read from the root, which a
// window unmapped for a moment (xscreensaver-getimage does that) never
// makes an error of.
bool ScreenTinted() {
  const std::vector<uint32_t> p = KnownPicture::Screen();
  int checked = 0, matching = 0;
  for (int y = 4; y < 480 - 4; y += 3) {
    for (int x = 4; x < 640 - 4; x += 3) {
      const uint32_t c = KnownPicture::Picture(x, y);
      if (c != KnownPicture::Picture(x - 40, y) || c != KnownPicture::Picture(x + 40, y) ||
          c != KnownPicture::Picture(x, y - 40) || c != KnownPicture::Picture(x, y + 40))
        continue;
      checked++;
      matching += !p.empty() && p[static_cast<size_t>(y) * 640 + x] == (c & 0x9B9BFFu);
    }
  }
  return checked > 0 && matching * 100 / checked > 97;
}

// The window named by XSCREENSAVER_WINDOW with no daemon about, where the
// user allows desktop grabs: xscreensaver-getimage takes what lies behind
// the window, or else the window's own contents are shown; tinted.
TEST_F(X11Hack, WithoutTheDaemonTheDesktopIsShownTinted) {
  if (!Installed("xscreensaver-getimage") &&
      access("/usr/libexec/xscreensaver/xscreensaver-getimage", X_OK) != 0) {
    GTEST_SKIP() << "xscreensaver-getimage is not installed (the bootstrap script's test command "
                    "installs it)";
  }
  GrabbingHome home;
  ASSERT_FALSE(home.Path().empty());
  PictureWindow window(display_, 640, 480);
  const pid_t saver =
      WithEnvironment(home.Path(), window.Hex(), [&] { return StartHack({"-root"}); });
  EXPECT_TRUE(WaitFor(ScreenTinted, 20000)) << "the picture, tinted";
  kill(saver, SIGTERM);
  EXPECT_EQ(DiedOf(saver), SIGTERM);
}

// Plain -root with no daemon about, where the user allows desktop grabs:
// the root's own picture, tinted.
TEST_F(X11Hack, PlainRootWithoutTheDaemonShowsTheTintedRoot) {
  GrabbingHome home;
  ASSERT_FALSE(home.Path().empty());
  const pid_t saver = WithEnvironment(home.Path(), "", [&] { return StartHack({"-root"}); });
  EXPECT_TRUE(WaitFor(ScreenTinted)) << "the root's picture, tinted";
  kill(saver, SIGTERM);
  EXPECT_EQ(DiedOf(saver), SIGTERM);
  EXPECT_TRUE(WaitFor([] { return Screen()[240 * kWidth + 320] == Picture(320, 240); }));
}

TEST_F(X11Hack, ABadOrMissingWindowIsStatus2WithOneLine) {
  // A window for input alone has no pixels to draw in.
  const ::Window inputOnly = XCreateWindow(display_, DefaultRootWindow(display_), 0, 0, 100, 100, 0,
                                           0, InputOnly, CopyFromParent, 0, nullptr);
  XMapWindow(display_, inputOnly);
  XSync(display_, False);
  char id[32];
  std::snprintf(id, sizeof id, "0x%lx", inputOnly);
  const struct {
    std::vector<std::string> args;
    std::string says;
  } cases[] = {
      {{"-window-id", "0x7ffffff"}, "bubblefish: there is no window 0x7ffffff on this display\n"},
      {{"-window-id", id},
       "bubblefish: the window " + std::string(id) + " is for input only: it cannot be drawn in\n"},
      {{"-window-id", "nope"},
       "bubblefish: --window-id 'nope' is not a window id (decimal, or hex after 0x)\n"},
      {{"-window-id"}, "bubblefish: --window-id needs a value\n"},
  };
  for (const auto& c : cases) {
    const pid_t saver = StartHack(c.args);
    EXPECT_EQ(Wait(saver), 2) << c.args.back();
    EXPECT_EQ(Errors(), c.says);
    close(errors_);
    errors_ = -1;
  }
  XDestroyWindow(display_, inputOnly);
  XSync(display_, False);
}

// A window with an alpha channel (a 32-bit ARGB visual, as compositing
// desktops give some windows): every pixel the saver shows in it is opaque,
// so a compositor shows the picture as it is, not see-through.
TEST_F(X11Hack, AWindowWithAlphaGetsOpaquePixels) {
  XVisualInfo argb{};
  if (!XMatchVisualInfo(display_, DefaultScreen(display_), 32, TrueColor, &argb))
    GTEST_SKIP() << "the server offers no 32-bit TrueColor visual (no Composite extension)";
  const ::Window root = DefaultRootWindow(display_);
  XSetWindowAttributes attributes{};
  attributes.colormap = XCreateColormap(display_, root, argb.visual, AllocNone);
  attributes.border_pixel = 0;
  attributes.background_pixel = 0xFF808080;  // opaque grey
  const ::Window window =
      XCreateWindow(display_, root, 0, 0, 320, 240, 0, 32, InputOutput, argb.visual,
                    CWColormap | CWBorderPixel | CWBackPixel, &attributes);
  XMapRaised(display_, window);
  XClearWindow(display_, window);
  XSync(display_, False);
  const auto pixels = [&] {
    std::vector<uint32_t> p;
    if (XImage* image = XGetImage(display_, window, 0, 0, 320, 240, AllPlanes, ZPixmap)) {
      for (int y = 0; y < 240; y++)
        for (int x = 0; x < 320; x++)
          p.push_back(static_cast<uint32_t>(XGetPixel(image, x, y)));
      XDestroyImage(image);
    }
    return p;
  };
  const pid_t saver = StartHack({"-window-id", std::to_string(window)});
  // Shown: the ring, black, at the middle of both sides, and the grey tinted.
  std::vector<uint32_t> shown;
  ASSERT_TRUE(WaitFor([&] {
    shown = pixels();
    return shown.size() == 320 * 240 && (shown[120 * 320] & 0xFFFFFF) == 0 &&
           (shown[120 * 320 + 319] & 0xFFFFFF) == 0 &&
           (shown[120 * 320 + 160] & 0xFFFFFF) == (0x808080 & 0x9B9BFF);
  })) << "the saver shows in the window";
  const auto seeThrough =
      std::count_if(shown.begin(), shown.end(), [](uint32_t p) { return (p >> 24) != 0xFF; });
  EXPECT_EQ(seeThrough, 0) << "pixels not opaque, of " << shown.size();
  kill(saver, SIGTERM);
  EXPECT_EQ(DiedOf(saver), SIGTERM);
  EXPECT_EQ(Errors(), "");
  XDestroyWindow(display_, window);
  XFreeColormap(display_, attributes.colormap);
  XSync(display_, False);
}

}  // namespace
