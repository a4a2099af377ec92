// The server's own DPMS timers run while the saver does: the saver moves no
// real pointer, so the monitor goes off as the server's settings say. On
// an Xorg with the dummy driver, where it offers DPMS. (A file of its own:
// the DPMS header defines names that the saver's headers define otherwise.)
#include "xvfb.h"

#include <X11/extensions/dpms.h>

#include <filesystem>

namespace {

using namespace bf::test;

TEST(X11Dpms, TheMonitorGoesOffWhileTheSaverRuns) {
  if (!std::filesystem::exists("/usr/lib/xorg/modules/drivers/dummy_drv.so") ||
      !std::filesystem::exists("/usr/lib/xorg/Xorg"))
    GTEST_SKIP() << "Xorg's dummy driver is not installed (xserver-xorg-video-dummy)";
  char dir[] = "/tmp/bf-xorg.XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  Xvfb server(DummyXorg(dir, 640, 480));
  if (!server.Running()) {
    std::filesystem::remove_all(dir);
    GTEST_SKIP() << "Xorg with the dummy driver did not start: " << server.Error();
  }
  Display* d = server.Connection();
  int event = 0, error = 0;
  if (!DPMSQueryExtension(d, &event, &error) || !DPMSCapable(d)) {
    std::filesystem::remove_all(dir);
    GTEST_SKIP() << "this Xorg's dummy driver offers no DPMS (Debian 12's registers none)";
  }
  // xset dpms 0 0 3
  DPMSEnable(d);
  DPMSSetTimeouts(d, 0, 0, 3);
  XSync(d, False);
  const pid_t saver = Start({BF_X11_PROGRAM, "/S"}, server.Name().c_str());
  EXPECT_TRUE(WaitFor(
      [&] {
        CARD16 level = 0;
        BOOL on = False;
        return DPMSInfo(d, &level, &on) && on && level == DPMSModeOff;
      },
      8000))
      << "the server turns the monitor off 3 s after the last input";
  kill(saver, SIGTERM);
  EXPECT_EQ(Wait(saver), 128 + SIGTERM);
  server.Stop();
  std::filesystem::remove_all(dir);
}

}  // namespace
