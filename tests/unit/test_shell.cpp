// Start-up, the command line, the window procedure, and the set-up and
// tear-down of the drawing surfaces, with their exact calls.
#include <gtest/gtest.h>

#include <cstring>
#include <random>

#include "harness.h"

namespace bf::test {
namespace {

// The newlines inside the box's text stand here as backslash and n, because the trace gives each
// call one line. A refused command line must leave exactly this line and no other.
const char kAboutLine[] =
    "MessageBox(0, \"This is kEb's wemPal saver #2\\n\\nonly available at:\\n\\n"
    "bubblefish.example.org\\nwww.example.net/bubblefish/\\n\\n"
    "(c) the bubblefish authors, authors@bubblefish.example.org\", "
    "\"THIS SAVER CAN NOT BE CONFIGURED !\", 48) = 1";

// The text must be exactly two characters, so a blank before or after refuses it. The last case is
// 'S' (0x53) with its top bit set, 0xD3, which a test that looked at seven bits would take for the
// letter.
TEST(CommandLine, OnlyTheFourSwitchesRunTheSaver) {
  const struct {
    const char* text;
    bool runs;
  } cases[] = {
      {"/S", true},     {"/s", true},   {"-S", true},    {"-s", true},
      {"", false},      {"/S ", false}, {" /S", false},  {"/S x", false},
      {"-s /s", false}, {"S", false},   {"/", false},    {"-", false},
      {"/SS", false},   {"\\S", false}, {"/S\t", false}, {"/\xd3", false},
  };
  for (const auto& c : cases) {
    SaverRun run;
    run.StopAt(300);
    const int16_t status = run.Run(c.text);
    const std::vector<std::string> lines = run.Lines();
    ASSERT_FALSE(lines.empty()) << c.text;
    if (c.runs) {
      EXPECT_EQ(status, 18) << "'" << c.text << "'";
      EXPECT_EQ(CallName(lines[1]), "RegisterClass") << "'" << c.text << "'";
      EXPECT_TRUE(run.Display().MessageBoxes().empty()) << "'" << c.text << "'";
    } else {
      EXPECT_EQ(status, 0) << "'" << c.text << "'";
      EXPECT_EQ(lines, std::vector<std::string>{kAboutLine}) << "'" << c.text << "'";
    }
  }
}

// IsSaverSwitch writes into the text it is given, hence the arrays instead of literals. The first
// text is refused and still comes back in upper case, and the byte 0xE9, a small letter in
// Latin-1, stays as it was.
TEST(CommandLine, UpperCasesInPlaceOnlyAToZ) {
  char text[] = "/s\xe9z";
  EXPECT_FALSE(IsSaverSwitch(text));
  EXPECT_STREQ(text, "/S\xe9Z");
  char lower[] = "-s";
  EXPECT_TRUE(IsSaverSwitch(lower));
  EXPECT_STREQ(lower, "-S");
}

// Handles are numbered in the order they are made (icon 13, window 14, screen context 15), so one
// more object made early shifts every later number here. Colours and raster operations are in
// decimal: 16751515 is 0xFF9B9B, blue 255 over green and red 155, 8913094 is SRCAND and 13369376
// is SRCCOPY. The window asks for "kebApp" and finds "kEbApp" because class names are matched
// without regard to case.
TEST(Startup, TheTraceOfARunBeginsWithSetUpAndTheShow) {
  SaverRun run;
  run.StopAt(1000);
  ASSERT_EQ(run.Run("/S"), 18);
  const std::vector<std::string> expected = {
      "LoadIcon(11, 1) = 13",
      "RegisterClass({8192, MAINWNDPROC, 0, 0, 11, 13, 0, 0, NULL, \"kEbApp\"}) = 49152",
      "CreateWindow(\"kebApp\", \"kEb98\", 2147483648, 0, 0, -32768, -32768, 0, 0, 11, NULL) = 14",
      "GetDC(0) = 15",
      "CreateCompatibleDC(0) = 16",
      "GetWindowDC(14) = 17",
      "GetSystemMetrics(0) = 640",
      "GetSystemMetrics(1) = 480",
      "CreateCompatibleBitmap(15, 640, 480) = 18",
      "SelectObject(16, 18) = 10",
      "CreateSolidBrush(16751515) = 19",
      "SelectObject(16, 19) = 1",
      "Rectangle(16, 0, 0, 640, 480) = 1",
      "BitBlt(16, 0, 0, 640, 480, 15, 0, 0, 8913094) = 1",
      "GetStockObject(5) = 6",
      "SelectObject(17, 6) = 1",
      "CreatePen(0, 1, 16777115) = 20",
      "SelectObject(17, 20) = 8",
      "LoadCursor(11, 2194) = 21",
      "LoadCursor(11, 2) = 22",
      "ShowWindow(14, 3) = 0",
      "BeginPaint(14, {23}) = 23",
      "BitBlt(17, 0, 0, 640, 480, 16, 0, 0, 13369376) = 1",
      "EndPaint(14, {23})",
      "MAINWNDPROC(14, 15, 0, 0) = 0",
      "UpdateWindow(14)",
      "SetCursor(22) = 12",
      "timeGetTime() = 33",
      "SetCursorPos(320, 360)",
      "StretchBlt(17, 5, 0, 26, 26, 16, 6, 1, 24, 24, 13369376) = 1",
  };
  const std::vector<std::string> lines = run.Lines();
  ASSERT_GE(lines.size(), expected.size());
  // Comparing the front and the back of the trace leaves the frames between them free to change.
  // The size checks before each comparison keep the iterators inside the trace.
  EXPECT_EQ(std::vector<std::string>(lines.begin(), lines.begin() + expected.size()), expected);

  // It ends with the key's road and the whole tear-down.
  const std::vector<std::string> ending = {
      "MAINWNDPROC(14, 258, 120, 1) = 0",
      "DispatchMessage({14, 258, 120, 1}) = 0",
      "SetCursor(12) = 22",
      "DestroyCursor(22) = 1",
      "DestroyCursor(21) = 1",
      "SelectObject(16, 1) = 19",
      "DeleteObject(19) = 1",
      "SelectObject(17, 1) = 6",
      "SelectObject(17, 8) = 20",
      "DeleteObject(20) = 1",
      "ReleaseDC(14, 17) = 1",
      "DestroyWindow(14) = 1",
      "ReleaseDC(0, 15) = 1",
      "SelectObject(16, 10) = 18",
      "DeleteObject(18) = 1",
      "DeleteDC(16) = 1",
  };
  ASSERT_GE(lines.size(), ending.size());
  // The order matters: the arrow (12) is set again before the fish are destroyed, a brush, pen or
  // bitmap is selected out before it is deleted, and the window's context is released before its
  // window goes.
  EXPECT_EQ(std::vector<std::string>(lines.end() - ending.size(), lines.end()), ending);
}

// Everything the application made is released, nothing stock is deleted,
// and every context goes back holding its own defaults.
void ExpectNothingLeft(VirtualDisplay& display) {
  const LiveCounts c = display.Counts();
  EXPECT_EQ(c.gdi.contexts, 0);
  EXPECT_EQ(c.gdi.bitmaps, 0);
  EXPECT_EQ(c.gdi.brushes, 0);
  EXPECT_EQ(c.gdi.pens, 0);
  EXPECT_EQ(c.gdi.stockDeletes, 0);
  EXPECT_EQ(c.gdi.selectedDeletes, 0);
  EXPECT_EQ(c.gdi.dirtyReleases, 0);
  EXPECT_EQ(c.cursors, 0);
  EXPECT_EQ(c.windows, 0);
  EXPECT_EQ(c.paints, 0);
}

TEST(Startup, ARunReleasesEverythingAndRestoresTheCursor) {
  SaverRun run;
  run.StopAt(2000);
  ASSERT_EQ(run.Run("-s"), 18);
  ExpectNothingLeft(run.Display());
  EXPECT_EQ(run.Display().CurrentCursor(), run.Display().ArrowCursor());
  EXPECT_TRUE(run.Display().MessageBoxes().empty());
  // A new display with the default options paints the same desktop, so its screen is the expected
  // picture. This holds as long as SaverRun makes its display with those defaults too.
  EXPECT_EQ(Checksum(run.Display().Screen()), [] {
    std::string error;
    auto fresh = VirtualDisplay::Create(VirtualOptions{}, &error);
    return Checksum(fresh->Screen());
  }()) << "the desktop shows again once the window is gone";
}

// A failed call uses up no handle number, so the later handles are one lower: without the screen
// context, the memory context is 15 instead of 16. The window's context is not asked for when the
// memory context failed, and the bitmap is tried once all three contexts are there. A handle that
// is 0 is never passed to a release call.
TEST(Startup, FailedSetUpStepsShowTheBoxAndReleaseWhatWasObtained) {
  const std::string box =
      "MessageBox(0, \"SORRY, AN ERROR OCCURED !!\", \"BIG PROBLEMS !\", 16) = 1";
  const struct {
    const char* operation;
    std::vector<std::string> calls;  // after CreateWindow
  } cases[] = {
      {"GetDC",
       {"GetDC(0) = 0", "CreateCompatibleDC(0) = 15", "GetWindowDC(14) = 16",
        "GetSystemMetrics(0) = 640", "GetSystemMetrics(1) = 480", box, "SetCursor(0) = 12",
        "ReleaseDC(14, 16) = 1", "DestroyWindow(14) = 1", "DeleteDC(15) = 1"}},
      {"CreateCompatibleDC",
       {"GetDC(0) = 15", "CreateCompatibleDC(0) = 0", "GetSystemMetrics(0) = 640",
        "GetSystemMetrics(1) = 480", box, "SetCursor(0) = 12", "DestroyWindow(14) = 1",
        "ReleaseDC(0, 15) = 1"}},
      {"GetWindowDC",
       {"GetDC(0) = 15", "CreateCompatibleDC(0) = 16", "GetWindowDC(14) = 0",
        "GetSystemMetrics(0) = 640", "GetSystemMetrics(1) = 480", box, "SetCursor(0) = 12",
        "DestroyWindow(14) = 1", "ReleaseDC(0, 15) = 1", "DeleteDC(16) = 1"}},
      {"CreateCompatibleBitmap",
       {"GetDC(0) = 15", "CreateCompatibleDC(0) = 16", "GetWindowDC(14) = 17",
        "GetSystemMetrics(0) = 640", "GetSystemMetrics(1) = 480",
        "CreateCompatibleBitmap(15, 640, 480) = 0", box, "SetCursor(0) = 12",
        "ReleaseDC(14, 17) = 1", "DestroyWindow(14) = 1", "ReleaseDC(0, 15) = 1",
        "DeleteDC(16) = 1"}},
  };
  for (const auto& c : cases) {
    SaverRun run;
    // No stop is set, because the show does not start: the box is followed directly by the
    // tear-down. The status is still 18, since 0 is kept for a refused command line or a run that
    // got no window.
    run.Display().FailCall(c.operation, 1);
    EXPECT_EQ(run.Run("/S"), 18) << c.operation;
    std::vector<std::string> lines = run.Lines();
    ASSERT_GE(lines.size(), 3u);
    lines.erase(lines.begin(), lines.begin() + 3);  // LoadIcon, RegisterClass, CreateWindow
    EXPECT_EQ(lines, c.calls) << c.operation;
    ExpectNothingLeft(run.Display());
    EXPECT_EQ(run.Display().MessageBoxes().size(), 1u) << c.operation;
    EXPECT_EQ(run.Display().CurrentCursor(), 0) << "no shape after a failed set-up";
  }
}

TEST(Startup, ClassOrWindowFailuresEndSilentlyWithZero) {
  for (const char* operation : {"RegisterClass", "CreateWindow"}) {
    SaverRun run;
    run.Display().FailCall(operation, 1);
    EXPECT_EQ(run.Run("/S"), 0) << operation;
    const std::vector<std::string> lines = run.Lines();
    // The failing call is the last one traced, so a failed registration does not go on to
    // CreateWindow, and a failed window leaves nothing to undo.
    EXPECT_EQ(CallName(lines.back()), operation);
    EXPECT_TRUE(run.Display().MessageBoxes().empty()) << operation;
    EXPECT_EQ(run.Display().Counts().windows, 0) << operation;
  }
}

// The same SaverRun keeps its display, and with it the registered class. A previous instance other
// than 0 makes the second run skip both the icon and the registration.
TEST(Startup, ASecondInstanceUsesTheClassTheFirstRegistered) {
  SaverRun run;
  run.StopAt(500);
  ASSERT_EQ(run.Run("/S"), 18);
  run.ClearTrace();
  // The saver's state is in globals, which a second process would start with afresh; here they
  // must be reset by hand.
  ResetSaverState();
  run.StopAt(1000);
  ASSERT_EQ(run.Run("/S", run.Display().Instance()), 18);
  const std::vector<std::string> lines = run.Lines();
  EXPECT_EQ(CallName(lines[0]), "CreateWindow");
  EXPECT_EQ(run.Trace().find("RegisterClass"), std::string::npos);
  EXPECT_EQ(run.Trace().find("LoadIcon"), std::string::npos);
  ExpectNothingLeft(run.Display());
}

// The set-up goes on after these failures, so what is checked is that the tear-down copes with a
// handle of 0.
TEST(Startup, UntestedFailuresLetTheShowRun) {
  {  // No icon: the class has none.
    SaverRun run;
    run.Display().FailCall("LoadIcon", 1);
    run.StopAt(300);
    EXPECT_EQ(run.Run("/S"), 18);
    EXPECT_EQ(run.Lines()[1],
              "RegisterClass({8192, MAINWNDPROC, 0, 0, 11, 0, 0, 0, NULL, \"kEbApp\"}) = 49152");
  }
  {  // No left fish: it is 0 and not destroyed.
    SaverRun run;
    // The first LoadCursor is the left fish's. Its failure leaves number 21 to the other fish,
    // which is 22 in a full run.
    run.Display().FailCall("LoadCursor", 1);
    run.StopAt(300);
    EXPECT_EQ(run.Run("/S"), 18);
    EXPECT_EQ(hcurFishLeft, 0);
    EXPECT_NE(run.Trace().find("DestroyCursor(21) = 1"), std::string::npos);
    EXPECT_EQ(run.Trace().find("DestroyCursor(0)"), std::string::npos);
    ExpectNothingLeft(run.Display());
  }
  {  // No tint brush, no bubble pen: nothing reports it, nothing leaks.
    SaverRun run;
    run.Display().FailCall("CreateSolidBrush", 1);
    run.Display().FailCall("CreatePen", 1);
    run.StopAt(300);
    EXPECT_EQ(run.Run("/S"), 18);
    // These hold what SelectObject gave back. With no brush or pen to select they stay 0, and the
    // tear-down then has nothing to put back or delete.
    EXPECT_EQ(hbrBackdropOld, 0);
    EXPECT_EQ(hpenWindowOld, 0);
    EXPECT_EQ(run.Trace().find("DeleteObject(0)"), std::string::npos);
    ExpectNothingLeft(run.Display());
  }
}

// --- the backdrop, and what the window shows ---

class Backdrop : public ::testing::Test {
 protected:
  // Goes as far as the hidden window and leaves SetUpSurfaces to the test, which can change the
  // desktop before the snapshot is taken. Each named call fails the first time it is made. A
  // failed ASSERT in here ends this helper, not the test that called it.
  void SetUpSaver(const std::vector<std::string>& failures = {}) {
    std::string error;
    display_ = VirtualDisplay::Create(VirtualOptions{64, 48}, &error);
    ASSERT_TRUE(display_);
    for (const std::string& f : failures)
      display_->FailCall(f, 1);
    installed_ = std::make_unique<ScopedPlatform>(*display_);
    ResetSaverState();
    ASSERT_TRUE(RegisterSaverClass(display_->Instance()));
    ASSERT_TRUE(CreateSaverWindow(display_->Instance()));
  }
  void TearDown() override {
    if (display_) {
      // This runs while the platform is still installed, as the members are destroyed after
      // TearDown.
      TearDownSurfaces();
    }
  }
  // Valid between a successful SetUpSurfaces and the tear-down, while the bitmap is selected into
  // the memory context.
  const Bitmap& BackdropBitmap() { return *display_->GdiEngine().SelectedBitmap(hdcBackdrop); }

  std::unique_ptr<VirtualDisplay> display_;
  // Declared after display_ so that it is destroyed first: it refers to the display.
  std::unique_ptr<ScopedPlatform> installed_;
};

// Rectangle fills with the tint and draws its edge with the context's default black pen; the
// screen is then ANDed over it. White AND 0x9B9BFF is the tint, and black stays 0 whatever the
// screen holds. The brush's 0xFF9B9B is the same colour, with red in the low byte.
TEST_F(Backdrop, WhiteScreenGivesTheTintInsideABlackRing) {
  SetUpSaver();
  auto& desktop = display_->Desktop();
  std::fill_n(desktop.Pixels(), 64 * 48, 0xFFFFFFu);
  display_->RefreshScreen();
  SetUpSurfaces(display_->Instance());
  ASSERT_EQ(fSetupFailed, 0);
  const Bitmap& b = BackdropBitmap();
  for (int y = 0; y < 48; y++) {
    for (int x = 0; x < 64; x++) {
      const bool ring = x == 0 || y == 0 || x == 63 || y == 47;
      ASSERT_EQ(b.At(x, y), ring ? 0u : 0x9B9BFFu) << x << "," << y;
    }
  }
  // Shown, the window has the backdrop on the screen before the first frame.
  StartShow();
  EXPECT_EQ(Checksum(display_->Screen()), Checksum(b));
}

// Random pixels try bits that a white screen cannot: 0x123456 becomes 0x121056. The fixed seed
// keeps a failure repeatable, and the loops leave out the black ring.
TEST_F(Backdrop, EveryInnerPixelIsTheScreenAndedWithTheTint) {
  SetUpSaver();
  std::mt19937 rng(1);
  for (int i = 0; i < 64 * 48; i++)
    display_->Desktop().Pixels()[i] = rng() & 0xFFFFFF;
  display_->RefreshScreen();
  SetUpSurfaces(display_->Instance());
  const Bitmap& b = BackdropBitmap();
  const Bitmap& screen = display_->Screen();
  for (int y = 1; y < 47; y++) {
    for (int x = 1; x < 63; x++) {
      ASSERT_EQ(b.At(x, y), screen.At(x, y) & 0x9B9BFFu) << x << "," << y;
    }
  }
}

// The memory context then keeps its default white brush, and white AND the screen is the screen
// itself.
TEST_F(Backdrop, WithoutTheTintBrushItIsTheUntintedSnapshotInTheRing) {
  SetUpSaver({"CreateSolidBrush"});
  SetUpSurfaces(display_->Instance());
  ASSERT_EQ(fSetupFailed, 0);
  const Bitmap& b = BackdropBitmap();
  for (int y = 0; y < 48; y++) {
    for (int x = 0; x < 64; x++) {
      const bool ring = x == 0 || y == 0 || x == 63 || y == 47;
      ASSERT_EQ(b.At(x, y), ring ? 0u : display_->Screen().At(x, y)) << x << "," << y;
    }
  }
}

// Shimmer and bubbles are drawn to the window, and WM_PAINT copies the backdrop over it. Anything
// drawn into the backdrop bitmap by mistake would show in the last checksum.
TEST_F(Backdrop, PaintDropsShimmerAndBubbles) {
  SetUpSaver();
  SetUpSurfaces(display_->Instance());
  StartShow();
  const uint64_t shown = Checksum(display_->Screen());
  // Fixed before InitBubbles so that each run of the test draws the same frames.
  dwRandomState = 1;
  iFishHeading = 1;
  InitBubbles();
  for (int i = 0; i < 20; i++) {
    DrawShimmer();
    DrawBubbles();
  }
  // Without this the test would also pass if nothing had been drawn.
  EXPECT_NE(Checksum(display_->Screen()), shown);
  EXPECT_EQ(MAINWNDPROC(hwndSaver, WM_PAINT, 0, 0), 0);
  EXPECT_EQ(Checksum(display_->Screen()), shown);
}

// A move stops the saver when its flags equal exactly one button: left (1), right (2) or middle
// (0x10). Two buttons (3), or a button with Shift (5) or Ctrl (9), do not, so the flags must be
// compared whole, not masked. A button going down does not stop it either, while WM_CHAR does with
// any of the values tried, 0 included.
TEST_F(Backdrop, WindowProcedureStopsOnTheStopInputsOnly) {
  SetUpSaver();
  const struct {
    UINT message;
    WPARAM wParam;
    bool stops;
  } cases[] = {
      {WM_MOUSEMOVE, 0x0001, true},  {WM_MOUSEMOVE, 0x0002, true},  {WM_MOUSEMOVE, 0x0010, true},
      {WM_MOUSEMOVE, 0x0000, false}, {WM_MOUSEMOVE, 0x0003, false}, {WM_MOUSEMOVE, 0x0005, false},
      {WM_MOUSEMOVE, 0x0009, false}, {WM_MOUSEMOVE, 0x0011, false}, {WM_MOUSEMOVE, 0x0012, false},
      {WM_MOUSEMOVE, 0x0004, false}, {WM_CHAR, 'x', true},          {WM_CHAR, 0, true},
      {WM_CHAR, 0xFFFF, true},       {WM_SYSKEYUP, VK_MENU, true},  {WM_SYSKEYUP, VK_F10, true},
      {WM_KEYDOWN, 'X', false},      {WM_KEYUP, 'X', false},        {WM_SYSKEYDOWN, VK_MENU, false},
      {WM_LBUTTONDOWN, 1, false},    {WM_RBUTTONDOWN, 2, false},    {WM_QUIT, 0, false},
  };
  for (const auto& c : cases) {
    // Cleared for each case, or one stop would make the later ones look like stops.
    fStopRequested = 0;
    EXPECT_EQ(MAINWNDPROC(hwndSaver, c.message, c.wParam, 0x00100020), 0)
        << c.message << " " << c.wParam;
    EXPECT_EQ(fStopRequested, c.stops ? 1 : 0) << "message " << c.message << " wParam " << c.wParam;
  }
}

}  // namespace
}  // namespace bf::test
