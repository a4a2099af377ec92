// The real bubblefish on a real Wayland compositor (a headless sway), read
// with grim and driven with wtype and a virtual pointer of the test's own.
// Skipped, with the reason, where sway, swaybg, grim or wtype is missing.
#include <pixman.h>
#include <wayland-client.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>

#include "fish.h"
#include "run_program.h"
#include "sway.h"
#include "traced_pace.h"
#include "wlr-virtual-pointer-client.h"

namespace {

using namespace bf::test;

constexpr int32_t kWidth = 640;
constexpr int32_t kHeight = 480;

// Four upright bands of colour.
uint32_t Picture(int32_t x, int32_t) {
  static constexpr uint32_t kBands[] = {0xF0E0D0, 0x20C0F0, 0xFFFFFF, 0x80FF40};
  return kBands[x * 4 / kWidth];
}

// A client of the test's own with a virtual pointer on the compositor's seat.
class PointerClient {
 public:
  explicit PointerClient(const std::string& socketPath) {
    display_ = wl_display_connect(socketPath.c_str());
    if (display_ == nullptr)
      return;
    static const wl_registry_listener kRegistry = {
        [](void* data, wl_registry* registry, uint32_t name, const char* interface, uint32_t) {
          auto* self = static_cast<PointerClient*>(data);
          if (std::strcmp(interface, wl_seat_interface.name) == 0 && self->seat_ == nullptr)
            self->seat_ =
                static_cast<wl_seat*>(wl_registry_bind(registry, name, &wl_seat_interface, 1));
          if (std::strcmp(interface, zwlr_virtual_pointer_manager_v1_interface.name) == 0)
            self->manager_ = static_cast<zwlr_virtual_pointer_manager_v1*>(
                wl_registry_bind(registry, name, &zwlr_virtual_pointer_manager_v1_interface, 1));
        },
        [](void*, wl_registry*, uint32_t) {}};
    registry_ = wl_display_get_registry(display_);
    wl_registry_add_listener(registry_, &kRegistry, this);
    wl_display_roundtrip(display_);
    if (manager_ != nullptr && seat_ != nullptr)
      pointer_ = zwlr_virtual_pointer_manager_v1_create_virtual_pointer(manager_, seat_);
    wl_display_roundtrip(display_);
  }
  ~PointerClient() {
    if (pointer_ != nullptr)
      zwlr_virtual_pointer_v1_destroy(pointer_);
    if (manager_ != nullptr)
      zwlr_virtual_pointer_manager_v1_destroy(manager_);
    if (seat_ != nullptr)
      wl_seat_destroy(seat_);
    if (registry_ != nullptr)
      wl_registry_destroy(registry_);
    if (display_ != nullptr)
      wl_display_disconnect(display_);
  }
  bool Ready() const { return pointer_ != nullptr; }
  // Moves the pointer by (dx, dy), no button held.
  void Move(int dx, int dy) {
    zwlr_virtual_pointer_v1_motion(pointer_, time_++, wl_fixed_from_int(dx), wl_fixed_from_int(dy));
    zwlr_virtual_pointer_v1_frame(pointer_);
    wl_display_roundtrip(display_);
  }
  // Holds the left button down, moves 7 right and 3 down, lets go.
  void MoveWithButton() {
    uint32_t& t = time_;
    zwlr_virtual_pointer_v1_button(pointer_, t++, 0x110, WL_POINTER_BUTTON_STATE_PRESSED);
    zwlr_virtual_pointer_v1_frame(pointer_);
    zwlr_virtual_pointer_v1_motion(pointer_, t++, wl_fixed_from_int(7), wl_fixed_from_int(3));
    zwlr_virtual_pointer_v1_frame(pointer_);
    zwlr_virtual_pointer_v1_button(pointer_, t++, 0x110, WL_POINTER_BUTTON_STATE_RELEASED);
    zwlr_virtual_pointer_v1_frame(pointer_);
    wl_display_roundtrip(display_);
  }

 private:
  wl_display* display_ = nullptr;
  wl_registry* registry_ = nullptr;
  wl_seat* seat_ = nullptr;
  zwlr_virtual_pointer_manager_v1* manager_ = nullptr;
  zwlr_virtual_pointer_v1* pointer_ = nullptr;
  uint32_t time_ = 1;
};

// The capabilities of the compositor's seat, as a client of the test's own
// sees them; 0 when it cannot connect.
uint32_t SeatCapabilities(const std::string& socketPath) {
  wl_display* display = wl_display_connect(socketPath.c_str());
  if (display == nullptr)
    return 0;
  struct State {
    wl_seat* seat = nullptr;
    uint32_t caps = 0;
  } state;
  static const wl_seat_listener kSeat = {
      [](void* data, wl_seat*, uint32_t caps) { static_cast<State*>(data)->caps = caps; }, nullptr};
  static const wl_registry_listener kRegistry = {
      [](void* data, wl_registry* registry, uint32_t name, const char* interface, uint32_t) {
        auto* st = static_cast<State*>(data);
        if (std::strcmp(interface, wl_seat_interface.name) == 0 && st->seat == nullptr) {
          st->seat = static_cast<wl_seat*>(wl_registry_bind(registry, name, &wl_seat_interface, 1));
          wl_seat_add_listener(st->seat, &kSeat, st);
        }
      },
      [](void*, wl_registry*, uint32_t) {}};
  wl_registry* registry = wl_display_get_registry(display);
  wl_registry_add_listener(registry, &kRegistry, &state);
  wl_display_roundtrip(display);
  wl_display_roundtrip(display);
  if (state.seat != nullptr)
    wl_seat_destroy(state.seat);
  wl_registry_destroy(registry);
  wl_display_disconnect(display);
  return state.caps;
}

class Wayland : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* program : {"sway", "swaybg", "grim", "wtype", "setpriv"}) {
      if (!Installed(program))
        GTEST_SKIP() << program << " is not installed";
    }
    auto picture = bf::Bitmap::Create(kWidth, kHeight, 0);
    ASSERT_TRUE(picture);
    for (int32_t y = 0; y < kHeight; y++)
      for (int32_t x = 0; x < kWidth; x++)
        picture->Pixels()[static_cast<size_t>(y) * kWidth + x] = Picture(x, y);
    sway_ = std::make_unique<Sway>(kWidth, kHeight, *picture);
    ASSERT_TRUE(sway_->Running()) << sway_->Error();
    // A keyboard that stays on the seat for the test, as a desktop has one:
    // wtype's own comes and goes with each wtype, and a client that only
    // hears of it when it comes may miss the key typed with it.
    keyboard_ = Start(sway_->As({"wtype", "-s", "3600000", "-k", "Shift_L"}), nullptr);
    ASSERT_TRUE(WaitFor([&] {
      return (SeatCapabilities(sway_->Dir() + "/" + sway_->Socket()) &
              WL_SEAT_CAPABILITY_KEYBOARD) != 0;
    })) << "the seat has a keyboard";
  }
  void TearDown() override {
    if (keyboard_ > 0) {
      kill(keyboard_, SIGKILL);
      waitpid(keyboard_, nullptr, 0);
    }
  }

  pid_t StartSaver(const std::vector<std::string>& environment = {}) {
    return Start(sway_->As({BF_X11_PROGRAM, "/S"}, environment), nullptr);
  }
  // The saver shows: the outer ring black, the middle of a band tinted.
  bool Showing() {
    const std::vector<uint32_t> shown = sway_->Screen();
    return !shown.empty() && shown[240 * kWidth] == 0 &&
           shown[240 * kWidth + 40] == (Picture(40, 240) & 0x9B9BFFu);
  }

  std::unique_ptr<Sway> sway_;
  pid_t keyboard_ = -1;
};

TEST_F(Wayland, ShowsTheTintedPictureAndEndsOnACharacter) {
  const pid_t saver = StartSaver();
  ASSERT_TRUE(WaitFor([&] { return Showing(); }, 20000)) << "the saver shows";
  const std::vector<uint32_t> shown = sway_->Screen();
  ASSERT_EQ(shown.size(), static_cast<size_t>(kWidth) * kHeight);
  // Inside each band, clear of the shimmer reaching from its edges, the
  // picture is ANDed with the tint; the outer ring is black.
  int checked = 0, matching = 0;
  for (int32_t y = 40; y < kHeight - 40; y += 3) {
    for (int32_t x = 40; x < kWidth - 40; x += 3) {
      if (Picture(x, y) != Picture(x - 40, y) || Picture(x, y) != Picture(x + 40, y))
        continue;
      checked++;
      matching += shown[static_cast<size_t>(y) * kWidth + x] == (Picture(x, y) & 0x9B9BFFu);
    }
  }
  EXPECT_GT(matching, checked * 97 / 100) << matching << " of " << checked;
  int ring = 0;
  for (int32_t y = 0; y < kHeight; y++)
    ring += shown[static_cast<size_t>(y) * kWidth] == 0;
  EXPECT_GT(ring, 400);

  EXPECT_EQ(Wait(Start(sway_->As({"wtype", "x"}), nullptr)), 0);
  EXPECT_EQ(Wait(saver), 18);
  EXPECT_TRUE(WaitFor([&] {
    const std::vector<uint32_t> now = sway_->Screen();
    return !now.empty() && now[240 * kWidth] == Picture(0, 240);
  })) << "the desktop shows again";
}

// Where the fish is on the screen: the left edge of its white pixels, which
// nothing else shows (the tint leaves no white), or -1 where none shows.
int FishLeft(const std::vector<uint32_t>& shown) {
  int left = -1;
  for (size_t i = 0; i < shown.size(); i++) {
    const int x = static_cast<int>(i % kWidth);
    if (shown[i] == 0xFFFFFFu && (left < 0 || x < left))
      left = x;
  }
  return left;
}

TEST_F(Wayland, TheFishSwimsOnePixelSidewaysPerTick) {
  // Slow frames (at most one tick each), so that every step is seen even
  // when a screen copy takes a while on a busy machine.
  const pid_t saver = StartSaver({"BUBBLEFISH_FPS=2"});
  ASSERT_TRUE(WaitFor([&] { return Showing(); }, 20000));
  // From the first picture with the fish in it (the ring may show a frame
  // before the saver has set its cursor).
  std::vector<int> xs;
  EXPECT_TRUE(WaitFor(
      [&] {
        const int x = FishLeft(sway_->Screen());
        if (x >= 0 && (xs.empty() || x != xs.back()))
          xs.push_back(x);
        return xs.size() > 6;
      },
      20000))
      << "the fish moved " << (xs.empty() ? 0 : xs.size() - 1) << " times";
  for (size_t i = 1; i < xs.size(); i++)
    EXPECT_EQ(std::abs(xs[i] - xs[i - 1]), 1)
        << "step " << i << " of " << ::testing::PrintToString(xs);
  kill(saver, SIGTERM);
  EXPECT_EQ(DiedOf(saver), SIGTERM);
}

TEST_F(Wayland, AnyLayoutsCharactersEndItAndDeadKeysDoNot) {
  // wtype types each character through a keymap of its own that holds it:
  // letters of Cyrillic, Greek, Hebrew and Arabic, and the Euro sign.
  for (const char* character : {"ф", "Я", "α", "א", "ا", "€", "ß"}) {
    SCOPED_TRACE(character);
    const pid_t saver = StartSaver();
    ASSERT_TRUE(WaitFor([&] { return Showing(); }, 20000));
    EXPECT_EQ(Wait(Start(sway_->As({"wtype", character}), nullptr)), 0);
    EXPECT_EQ(Wait(saver), 18);
  }
  const pid_t saver = StartSaver();
  ASSERT_TRUE(WaitFor([&] { return Showing(); }, 20000));
  EXPECT_EQ(Wait(Start(sway_->As({"wtype", "-k", "dead_circumflex", "-k", "dead_acute", "-k",
                                  "dead_grave", "-k", "dead_diaeresis", "-k", "dead_tilde"}),
                       nullptr)),
            0);
  // The fish moves on a few times: the keys have been taken in.
  std::vector<int> xs = {FishLeft(sway_->Screen())};
  EXPECT_TRUE(WaitFor(
      [&] {
        const int x = FishLeft(sway_->Screen());
        if (x != xs.back())
          xs.push_back(x);
        return xs.size() > 3;
      },
      20000));
  int status = 0;
  EXPECT_EQ(waitpid(saver, &status, WNOHANG), 0) << "still running";
  EXPECT_EQ(Wait(Start(sway_->As({"wtype", "x"}), nullptr)), 0);
  EXPECT_EQ(Wait(saver), 18);
}

// The fish drawn in the saver's frames, whole, if it is.
std::optional<FishAt> Fish(const std::vector<uint32_t>& shown) {
  static const std::vector<Sprite> sprites = FishSprites();
  return FindFish(shown, kWidth, kHeight, sprites);
}

// The saver has the pointer (the compositor gives it once the pointer moves
// over the saver): the compositor's own arrow is hidden, so the only white
// pixels on the screen are the fish's.
bool HasThePointer(const std::vector<uint32_t>& shown) {
  const auto fish = Fish(shown);
  return fish &&
         std::count(shown.begin(), shown.end(), 0xFFFFFFu) ==
             std::count(fish->sprite->colours.begin(), fish->sprite->colours.end(), 0xFFFFFFu);
}

// Moves the pointer over the saver until the saver has it.
void GivePointer(const Sway& sway, PointerClient& pointer) {
  std::vector<uint32_t> shown;
  EXPECT_TRUE(WaitFor(
      [&] {
        pointer.Move(1, 0);
        shown = sway.Screen();
        return HasThePointer(shown);
      },
      20000))
      << "the saver hides the real pointer: " << std::count(shown.begin(), shown.end(), 0xFFFFFFu)
      << " white, the fish " << (Fish(shown) ? "drawn" : "not drawn");
}

TEST_F(Wayland, AMoveWithOneButtonEndsIt) {
  const pid_t saver = StartSaver();
  ASSERT_TRUE(WaitFor([&] { return Showing(); }, 20000));
  PointerClient pointer(sway_->Dir() + "/" + sway_->Socket());
  ASSERT_TRUE(pointer.Ready());
  GivePointer(*sway_, pointer);
  pointer.MoveWithButton();
  EXPECT_EQ(Wait(saver), 18);
}

// What a saver's protocol log says of its commits: how many carried damage,
// the most rectangles one commit's damage is as a pixman region (as the
// compositor cuts it), and the regions' areas, summed over all but the first
// (which shows the whole picture).
struct Commits {
  int count = 0;
  int most = 0;
  int64_t area = 0;
};

Commits ReadCommits(const std::string& log) {
  std::ifstream in(log);
  const std::regex damage(
      R"(-> wl_surface@(\d+)\.damage_buffer\((-?\d+), (-?\d+), (\d+), (\d+)\))");
  const std::regex commit(R"(-> wl_surface@(\d+)\.commit\(\))");
  std::map<std::string, std::vector<std::array<int32_t, 4>>> pending;
  Commits c;
  std::string line;
  std::smatch m;
  while (std::getline(in, line)) {
    if (std::regex_search(line, m, damage)) {
      pending[m[1]].push_back({std::stoi(m[2]), std::stoi(m[3]), std::stoi(m[4]), std::stoi(m[5])});
      continue;
    }
    if (!std::regex_search(line, m, commit) || pending[m[1]].empty())
      continue;
    pixman_region32_t region;
    pixman_region32_init(&region);
    for (const auto& r : pending[m[1]])
      pixman_region32_union_rect(&region, &region, r[0], r[1], static_cast<uint32_t>(r[2]),
                                 static_cast<uint32_t>(r[3]));
    if (c.count > 0) {
      c.most = std::max(c.most, pixman_region32_n_rects(&region));
      int n = 0;
      const pixman_box32_t* boxes = pixman_region32_rectangles(&region, &n);
      for (int i = 0; i < n; i++)
        c.area += static_cast<int64_t>(boxes[i].x2 - boxes[i].x1) * (boxes[i].y2 - boxes[i].y1);
    }
    pixman_region32_fini(&region);
    pending[m[1]].clear();
    c.count++;
  }
  return c;
}

// Each commit's damage stays within the 20 rectangles past which wlroots
// repaints their bounding box, and the commits carry the drawings as they
// are, not boxes over the screen.
TEST_F(Wayland, EachCommitsDamageIsRepaintedAsItIs) {
  const std::string log = sway_->Dir() + "/protocol.log";
  const int err = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  ASSERT_GE(err, 0);
  const pid_t saver =
      Start(sway_->As({BF_X11_PROGRAM, "/S"}, {"WAYLAND_DEBUG=client"}), nullptr, -1, err);
  close(err);
  ASSERT_TRUE(WaitFor([&] { return Showing(); }, 20000));
  // Some 60 frames: three seconds at the default pace. Counted, not parsed,
  // while the log grows.
  const auto commits = [&] {
    const std::string text = ReadWhole(log);
    size_t n = 0;
    for (size_t at = text.find(".commit()"); at != std::string::npos;
         at = text.find(".commit()", at + 1))
      n++;
    return n;
  };
  ASSERT_TRUE(WaitFor([&] { return commits() > 120; }, 20000));
  EXPECT_EQ(Wait(Start(sway_->As({"wtype", "x"}), nullptr)), 0);
  EXPECT_EQ(Wait(saver), 18);
  const Commits c = ReadCommits(log);
  EXPECT_LE(c.most, 20) << "the most rectangles of one commit's region";
  // A commit's mean is what a few drawings cover: a shimmer block is at
  // most 72 pixels across, a bubble less.
  EXPECT_LT(c.area / (c.count - 1), int64_t{72} * 72 * 10) << c.count << " commits";
  // The surface says the whole of it is opaque: a compositor need draw
  // nothing under it.
  const std::string text = ReadWhole(log);
  EXPECT_NE(
      text.find(".add(0, 0, " + std::to_string(kWidth) + ", " + std::to_string(kHeight) + ")"),
      std::string::npos);
  EXPECT_NE(text.find(".set_opaque_region(wl_region@"), std::string::npos);
}

// The call trace of a run on the compositor, and from it the pace: the
// virtual display's frames and ticks a second, though at each tick the
// saver's own SetCursorPos queues a move. The surface is committed at the
// saver's pace, not the output's: at most once a frame, a frame callback
// asked for only with something to show.
TEST_F(Wayland, TheTraceHoldsTheVirtualDisplaysPaceAndCommitsFollowIt) {
  const std::string log = sway_->Dir() + "/pace-protocol.log";
  const std::string trace = sway_->Dir() + "/pace-trace.txt";
  const int err = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  ASSERT_GE(err, 0);
  const pid_t saver =
      Start(sway_->As({BF_X11_PROGRAM, "--trace", trace, "/S"}, {"WAYLAND_DEBUG=client"}), nullptr,
            -1, err);
  close(err);
  ASSERT_TRUE(WaitFor([&] { return Showing(); }, 20000));
  // Some 75 frames; the log is counted, not parsed, while it grows.
  const auto count = [&](const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
      n++;
    return n;
  };
  ASSERT_TRUE(WaitFor([&] { return count(ReadWhole(log), ".attach(wl_buffer@") > 75; }, 20000));
  EXPECT_FALSE(std::filesystem::exists(trace)) << "the trace appears only at the end";
  EXPECT_EQ(Wait(Start(sway_->As({"wtype", "x"}), nullptr)), 0);
  EXPECT_EQ(Wait(saver), 18);
  const std::string text = ReadWhole(trace);
  EXPECT_EQ(text.rfind("LoadIcon(", 0), 0u) << "the virtual display's lines, from the first call";
  const TracedPace pace = PaceOfTrace(text);
  ExpectVirtualPace(pace, VirtualPace(pace.seconds, sway_->Dir()), "Wayland");
  // Every frame ends in PeekMessage; set-up's commits (the layer surface's
  // first, without a buffer) and the cover's come on top.
  const std::string protocol = ReadWhole(log);
  const size_t frames = count(text, "PeekMessage(");
  const size_t commits = count(protocol, ".commit()");
  const size_t callbacks = count(protocol, ".frame(new id wl_callback@");
  EXPECT_LE(commits, frames + 4) << frames << " frames";
  EXPECT_GT(commits, frames / 2) << "the frames are shown";
  EXPECT_LE(callbacks, static_cast<size_t>(count(protocol, ".attach(wl_buffer@")))
      << "a frame callback only with a buffer to show";
}

// The desktop goes idle beside the saver: an idle daemon's next step comes
// while the fish swims; a key still ends it.
TEST_F(Wayland, TheCompositorGoesIdleWhileTheFishSwims) {
  if (!Installed("swayidle"))
    GTEST_SKIP() << "swayidle is not installed (the bootstrap script installs it)";
  const pid_t saver = StartSaver();
  ASSERT_TRUE(WaitFor([&] { return Showing(); }, 20000));
  std::optional<FishAt> first;
  ASSERT_TRUE(WaitFor([&] { return (first = Fish(sway_->Screen())).has_value(); }))
      << "the fish is drawn";
  const std::string fired = sway_->Dir() + "/idle";
  const pid_t idle =
      Start(sway_->As({"swayidle", "-w", "timeout", "3", "touch " + fired}), nullptr);
  EXPECT_TRUE(WaitFor([&] { return access(fired.c_str(), F_OK) == 0; }, 20000))
      << "swayidle's timeout of 3 s fired beside the saver";
  int status = 0;
  EXPECT_EQ(waitpid(saver, &status, WNOHANG), 0) << "the saver still runs";
  EXPECT_TRUE(WaitFor([&] {
    const auto now = Fish(sway_->Screen());
    return now && now->x != first->x;
  })) << "the fish swims";
  kill(idle, SIGTERM);
  Wait(idle);
  EXPECT_EQ(Wait(Start(sway_->As({"wtype", "x"}), nullptr)), 0);
  EXPECT_EQ(Wait(saver), 18);
}

// docs/wayland.md's recipe, saver, then lock, then screen off, as written but
// with its times short and the saver under a name of the test's own (the
// recipe ends it by name): the saver shows, the locker comes over it while
// it runs, the outputs go off, and the first input turns them on and ends
// the saver under the lock.
TEST_F(Wayland, TheSaverLockAndScreenOffRecipeChains) {
  for (const char* program : {"swayidle", "swaylock", "swaymsg", "pgrep"}) {
    if (!Installed(program))
      GTEST_SKIP() << program << " is not installed (the bootstrap script installs it)";
  }
  const std::string name = "bf-" + std::to_string(getpid());
  const std::string saverPath = sway_->Dir() + "/" + name;
  std::filesystem::copy_file(BF_X11_PROGRAM, saverPath);
  chmod(saverPath.c_str(), 0755);
  const std::string recipe = "exec swayidle -w timeout 2 '" + saverPath +
                             " /S &' resume 'pkill -x " + name +
                             "' timeout 5 'swaylock -f' timeout 8 'swaymsg \"output * dpms "
                             "off\"' resume 'swaymsg \"output * dpms on\"'";
  const std::string answers = sway_->Dir() + "/answers";
  const int out = open(answers.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  const pid_t idle = Start(sway_->As({"sh", "-c", recipe}), nullptr, out);
  close(out);
  const auto running = [&] {
    const int devnull = open("/dev/null", O_WRONLY);
    const int status = Wait(Start(sway_->As({"pgrep", "-x", name}), nullptr, devnull));
    close(devnull);
    return status == 0;
  };
  // The screen-off steps' answers, one a step (headless outputs say they
  // are on whatever they are told).
  const auto Steps = [&] {
    std::ifstream in(answers);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    int n = 0;
    for (size_t at = 0; (at = text.find("\"success\": true", at)) != std::string::npos; at++)
      n++;
    return n;
  };
  EXPECT_TRUE(WaitFor([&] { return Showing(); }, 20000)) << "the saver shows after 2 s";
  // The locker starts at 5 s and takes the input; the saver, above it,
  // runs on.
  EXPECT_TRUE(WaitFor([&] { return Steps() == 1; }, 20000)) << "the outputs go off after 8 s";
  EXPECT_TRUE(running()) << "the saver runs on beside the lock";
  PointerClient pointer(sway_->Dir() + "/" + sway_->Socket());
  ASSERT_TRUE(pointer.Ready());
  pointer.Move(5, 0);
  EXPECT_TRUE(WaitFor([&] { return Steps() == 2; })) << "the first input turns them on";
  // Its resumes have run, the saver's first: swayidle goes before its
  // timeout starts the saver again.
  kill(idle, SIGTERM);
  Wait(idle);
  EXPECT_TRUE(WaitFor([&] { return !running(); })) << "and ends the saver";
  // The locker shows, in its own colour, where the saver was.
  EXPECT_TRUE(WaitFor([&] {
    const std::vector<uint32_t> shown = sway_->Screen();
    return !shown.empty() && shown[240 * kWidth] == 0xFFFFFFu &&
           shown[240 * kWidth + 40] == 0xFFFFFFu;
  })) << "the locker shows";
}

// A move of the hand moves the fish by as much.
TEST_F(Wayland, TheFishFollowsTheHand) {
  // A tick a second, so that the move is seen apart from the fish's own.
  const pid_t saver = StartSaver({"BUBBLEFISH_FPS=1"});
  ASSERT_TRUE(WaitFor([&] { return Showing(); }, 20000));
  PointerClient pointer(sway_->Dir() + "/" + sway_->Socket());
  ASSERT_TRUE(pointer.Ready());
  GivePointer(*sway_, pointer);
  // Just after a tick of the fish: the second move seen from now (the first
  // may be the last of the moves that gave the saver the pointer).
  std::optional<FishAt> ticked = Fish(sway_->Screen());
  ASSERT_TRUE(ticked.has_value());
  int moves = 0;
  ASSERT_TRUE(WaitFor([&] {
    const auto now = Fish(sway_->Screen());
    if (now && (now->x != ticked->x || now->y != ticked->y))
      moves++;
    if (now)
      ticked = now;
    return moves == 2;
  }));
  pointer.Move(30, 20);
  std::optional<FishAt> moved;
  ASSERT_TRUE(WaitFor([&] {
    moved = Fish(sway_->Screen());
    return moved && (moved->x != ticked->x || moved->y != ticked->y);
  }));
  // The hand's (+30, +20), and at most one tick of the fish's own (a step
  // sideways and its bob): the input ends the frame's wait, and the next
  // frame may tick before it is shown.
  EXPECT_LE(std::abs(moved->x - ticked->x - 30), 1) << moved->x - ticked->x;
  EXPECT_LE(std::abs(moved->y - ticked->y - 20), 2) << moved->y - ticked->y;
  EXPECT_EQ(Wait(Start(sway_->As({"wtype", "x"}), nullptr)), 0);
  EXPECT_EQ(Wait(saver), 18);
}

TEST_F(Wayland, SigtermRestoresTheDesktop) {
  const pid_t saver = StartSaver();
  ASSERT_TRUE(WaitFor([&] { return Showing(); }, 20000));
  kill(saver, SIGTERM);
  EXPECT_EQ(DiedOf(saver), SIGTERM);
  EXPECT_TRUE(WaitFor([&] {
    const std::vector<uint32_t> now = sway_->Screen();
    return !now.empty() && now[240 * kWidth] == Picture(0, 240);
  })) << "the desktop shows again";
}

TEST_F(Wayland, OtherCommandLinesShowTheAboutBoxUntilEnter) {
  const pid_t saver = Start(sway_->As({BF_X11_PROGRAM}), nullptr);
  // The box's grey face and its black frame in the middle of the output.
  ASSERT_TRUE(WaitFor(
      [&] {
        const std::vector<uint32_t> now = sway_->Screen();
        return !now.empty() &&
               std::count(now.begin() + 240 * kWidth, now.begin() + 241 * kWidth, 0xC0C0C0u) > 100;
      },
      20000))
      << "the box shows";
  EXPECT_EQ(Wait(Start(sway_->As({"wtype", "-k", "Return"}), nullptr)), 0);
  EXPECT_EQ(Wait(saver), 0);
  EXPECT_TRUE(WaitFor([&] {
    const std::vector<uint32_t> now = sway_->Screen();
    return !now.empty() && now[240 * kWidth + kWidth / 2] == Picture(kWidth / 2, 240);
  })) << "the desktop shows again";
}

TEST_F(Wayland, ForcedWithNoCompositorIs255WithOneLine) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  const pid_t saver = Start(sway_->As({BF_X11_PROGRAM, "/S"}, {"WAYLAND_DISPLAY=wayland-none",
                                                               "BUBBLEFISH_BACKEND=wayland"}),
                            nullptr, -1, fds[1]);
  close(fds[1]);
  EXPECT_EQ(Wait(saver), 255);
  char text[512];
  const ssize_t n = read(fds[0], text, sizeof text);
  close(fds[0]);
  const std::string message(text, n > 0 ? static_cast<size_t>(n) : 0);
  EXPECT_EQ(message, "bubblefish: cannot connect to the Wayland compositor 'wayland-none'\n");
}

TEST_F(Wayland, NoCompositorAndNoXDisplayIs255WithOneLine) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  const pid_t saver = Start(sway_->As({BF_X11_PROGRAM, "/S"}, {"WAYLAND_DISPLAY=wayland-none"}),
                            nullptr, -1, fds[1]);
  close(fds[1]);
  EXPECT_EQ(Wait(saver), 255);
  char text[512];
  const ssize_t n = read(fds[0], text, sizeof text);
  close(fds[0]);
  const std::string message(text, n > 0 ? static_cast<size_t>(n) : 0);
  EXPECT_EQ(message,
            "bubblefish: cannot connect to the Wayland compositor 'wayland-none', and DISPLAY "
            "is not set\n");
}

TEST_F(Wayland, NoCompositorAndABadXDisplayIsOneLine) {
  // Both fail: one line says why each did, and libwayland's own line is
  // not printed (without XDG_RUNTIME_DIR it has one: it becomes ours).
  const struct {
    std::vector<std::string> environment;
    std::string line;
  } kCases[] = {
      {{"WAYLAND_DISPLAY=wayland-none", "DISPLAY=:987"},
       "bubblefish: cannot connect to the Wayland compositor 'wayland-none', and cannot open the "
       "X display ':987' (is the X server running, and may this user connect to it?)\n"},
      {{"-u", "XDG_RUNTIME_DIR", "WAYLAND_DISPLAY=wayland-none"},
       "bubblefish: cannot connect to the Wayland compositor 'wayland-none' (XDG_RUNTIME_DIR is "
       "invalid or not set in the environment), and DISPLAY is not set\n"},
  };
  for (const auto& c : kCases) {
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    std::vector<std::string> command = {"env"};
    command.insert(command.end(), c.environment.begin(), c.environment.end());
    command.insert(command.end(), {BF_X11_PROGRAM, "/S"});
    const pid_t saver = Start(sway_->As(command), nullptr, -1, fds[1]);
    close(fds[1]);
    EXPECT_EQ(Wait(saver), 255);
    char text[512];
    const ssize_t n = read(fds[0], text, sizeof text);
    close(fds[0]);
    EXPECT_EQ(std::string(text, n > 0 ? static_cast<size_t>(n) : 0), c.line);
  }
}

TEST_F(Wayland, NeitherDisplayIs255WithOneLine) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  const pid_t saver = Start({"env", "-u", "WAYLAND_DISPLAY", "-u", "DISPLAY", BF_X11_PROGRAM, "/S"},
                            nullptr, -1, fds[1]);
  close(fds[1]);
  EXPECT_EQ(Wait(saver), 255);
  char text[512];
  const ssize_t n = read(fds[0], text, sizeof text);
  close(fds[0]);
  const std::string message(text, n > 0 ? static_cast<size_t>(n) : 0);
  EXPECT_EQ(message.rfind("bubblefish: cannot open the X display", 0), 0u) << message;
  EXPECT_EQ(std::count(message.begin(), message.end(), '\n'), 1) << message;
}

}  // namespace
