// The real bubblefish on X servers of the tests' own, as real desktops have
// them: keyboard layouts other than the US one, and windows that others map
// above the saver. Skipped, with the reason, where Xvfb, xdotool or
// setxkbmap is missing.
#include <filesystem>

#include "xvfb.h"

namespace {

using namespace bf::test;

// A server of a test's own, its root white: the saver shows when both
// sides' middles are black (its ring).
class Desktop : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* program : {"Xvfb", "xdotool", "setxkbmap"}) {
      if (!Installed(program))
        GTEST_SKIP() << program << " is not installed (the bootstrap script installs it)";
    }
    server_ = std::make_unique<Xvfb>("640x480x24");
    ASSERT_TRUE(server_->Running()) << server_->Error();
    Display* d = server_->Connection();
    XSetWindowBackground(d, DefaultRootWindow(d), WhitePixel(d, DefaultScreen(d)));
    XClearWindow(d, DefaultRootWindow(d));
    XSync(d, False);
  }

  Display* Connection() const { return server_->Connection(); }
  pid_t StartSaver() const { return Start({BF_X11_PROGRAM, "/S"}, server_->Name().c_str()); }
  uint32_t Pixel(int x, int y) const {
    const std::vector<uint32_t> p =
        WindowPixels(Connection(), DefaultRootWindow(Connection()), x, y, 1, 1);
    return p.empty() ? 0xFFFFFFFFu : p[0];
  }
  bool Showing() const { return Pixel(0, 240) == 0 && Pixel(639, 240) == 0; }
  int Run(const std::string& command) const {
    return std::system(("DISPLAY=" + server_->Name() + " " + command + " >/dev/null 2>&1").c_str());
  }
  // Waits for the fish to have moved the pointer this many times: the
  // saver has taken in what came before.
  bool PointerMoves(int moves) const {
    int last = -1, seen = -1;
    return WaitFor([&] {
      ::Window root, child;
      int x = 0, y = 0, wx = 0, wy = 0;
      unsigned mask = 0;
      XQueryPointer(Connection(), DefaultRootWindow(Connection()), &root, &child, &x, &y, &wx, &wy,
                    &mask);
      if (x * 65536 + y != last) {
        seen++;
        last = x * 65536 + y;
      }
      return seen >= moves;
    });
  }

  std::unique_ptr<Xvfb> server_;
};

TEST_F(Desktop, AnyLayoutsCharactersEndItAndDeadKeysDoNot) {
  // A character of the user's layout ends it, whether the code page has it
  // (the Euro sign, the German letters) or not (Cyrillic, Greek, Hebrew,
  // Arabic); digits too.
  const struct {
    const char* layout;
    const char* key;
  } kEnding[] = {
      {"ru", "Cyrillic_ef"},  {"ru", "Cyrillic_YA"}, {"ru", "1"},
      {"gr", "Greek_alpha"},  {"gr", "Greek_OMEGA"}, {"il", "hebrew_aleph"},
      {"ara", "Arabic_alef"}, {"de", "EuroSign"},    {"de", "adiaeresis"},
      {"de", "ssharp"},       {"de", "z"},           {"de", "7"},
  };
  for (const auto& c : kEnding) {
    SCOPED_TRACE(std::string(c.layout) + " " + c.key);
    ASSERT_EQ(Run(std::string("setxkbmap ") + c.layout), 0);
    const pid_t saver = StartSaver();
    ASSERT_TRUE(WaitFor([&] { return Showing(); }));
    ASSERT_EQ(Run(std::string("xdotool key ") + c.key), 0);
    EXPECT_EQ(Wait(saver), 18);
  }
  // Dead keys are no character: none of them ends it, on the German layout
  // (where ^ and the acute are dead keys of their own) or any other.
  ASSERT_EQ(Run("setxkbmap de"), 0);
  const pid_t saver = StartSaver();
  ASSERT_TRUE(WaitFor([&] { return Showing(); }));
  // xdotool types some of them with AltGr: its release is no Alt's.
  ASSERT_EQ(Run("xdotool key dead_circumflex dead_acute dead_grave shift+dead_grave "
                "dead_diaeresis dead_tilde dead_cedilla dead_abovering"),
            0);
  EXPECT_TRUE(PointerMoves(10));
  int status = 0;
  EXPECT_EQ(waitpid(saver, &status, WNOHANG), 0) << "still running";
  ASSERT_EQ(Run("xdotool key x"), 0);
  EXPECT_EQ(Wait(saver), 18);
}

TEST(X11StartUp, AServerThatRefusesIsOneLineOfOurOwn) {
  // Xlib's own line about the refusal is not printed: its reason is in ours.
  if (!Installed("Xvfb") || !Installed("xauth"))
    GTEST_SKIP() << "Xvfb or xauth is not installed";
  char dir[] = "/tmp/bf-auth-XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  const std::string cookies = std::string(dir) + "/cookies";
  ASSERT_EQ(std::system(("xauth -q -f " + cookies +
                         " add :0 . 0123456789abcdef0123456789abcdef >/dev/null 2>&1")
                            .c_str()),
            0);
  // The helper's own connection uses the cookie; the saver has none.
  const char* before = std::getenv("XAUTHORITY");
  const std::string kept = before != nullptr ? before : "";
  setenv("XAUTHORITY", cookies.c_str(), 1);
  {
    Xvfb server({"Xvfb", "-screen", "0", "64x64x24", "-nolisten", "tcp", "-auth", cookies});
    ASSERT_TRUE(server.Running()) << server.Error();
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    const pid_t saver =
        Start({"env", "XAUTHORITY=" + std::string(dir) + "/none", BF_X11_PROGRAM, "/S"},
              server.Name().c_str(), -1, fds[1]);
    close(fds[1]);
    EXPECT_EQ(Wait(saver), 255);
    char text[512];
    const ssize_t n = read(fds[0], text, sizeof text);
    close(fds[0]);
    EXPECT_EQ(std::string(text, n > 0 ? static_cast<size_t>(n) : 0),
              "bubblefish: cannot open the X display '" + server.Name() +
                  "' (refused: Authorization required, but no authorization protocol "
                  "specified)\n");
  }
  if (before != nullptr)
    setenv("XAUTHORITY", kept.c_str(), 1);
  else
    unsetenv("XAUTHORITY");
  std::filesystem::remove_all(dir);
}

}  // namespace
