// The real bubblefish on GNOME's compositor: a headless Mutter with two
// virtual monitors of different sizes, PipeWire and WirePlumber in its
// session (mutter.h), read through frames of Mutter's screen cast and
// driven through its remote desktop. Skipped, with the reason, where
// mutter, pipewire, wireplumber, dbus-run-session or setpriv is missing.
#include <algorithm>
#include <memory>

#include "mutter.h"

namespace {

using namespace bf::test;

class Gnome : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* program :
         {"mutter", "pipewire", "wireplumber", "dbus-run-session", "setpriv"}) {
      if (!Installed(program))
        GTEST_SKIP() << program << " is not installed (the bootstrap script installs it)";
    }
    mutter_ =
        std::make_unique<Mutter>(std::vector<std::pair<int32_t, int32_t>>{{640, 480}, {800, 600}});
    ASSERT_TRUE(mutter_->Running()) << mutter_->Error();
  }

  std::unique_ptr<Mutter> mutter_;
};

// Mutter offers neither the overlay nor a screen copy to clients: the saver
// starts no window, says so in one line, and the desktop goes on.
TEST_F(Gnome, TheSaverSaysInOneLineWhatMutterLacks) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  const pid_t saver = Start(mutter_->As({BF_X11_PROGRAM, "/S"}), nullptr, -1, fds[1]);
  close(fds[1]);
  EXPECT_EQ(Wait(saver), 255);
  char text[1024];
  const ssize_t n = read(fds[0], text, sizeof text);
  close(fds[0]);
  EXPECT_EQ(std::string(text, n > 0 ? static_cast<size_t>(n) : 0),
            "bubblefish: the Wayland compositor offers no zwlr_layer_shell_v1 (a full-screen "
            "overlay), zwlr_screencopy_manager_v1 (a copy of the screen), and DISPLAY is not "
            "set\n");
  const DesktopShot shown = mutter_->Screen(mutter_->Outputs()[1]);
  EXPECT_EQ(shown.width, 800);
  EXPECT_EQ(shown.height, 600);
}

}  // namespace
