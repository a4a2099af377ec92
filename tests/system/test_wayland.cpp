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

#include "recipes.h"
#include "run_program.h"
#include "traced_pace.h"
#include "wayland_driver.h"

namespace {

using namespace bf::test;

constexpr int32_t kWidth = kScreenWidth;
constexpr int32_t kHeight = kScreenHeight;

class Wayland : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string why;
    bool missing = false;
    if (!wayland_.Open(&why, &missing)) {
      if (missing)
        GTEST_SKIP() << why;
      FAIL() << why;
    }
    sway_ = &wayland_.Compositor();
  }

  pid_t StartSaver(const std::vector<std::string>& environment = {}) {
    return wayland_.StartSaver({"/S"}, environment);
  }
  bool Showing() { return wayland_.Showing(); }

  WaylandDriver wayland_;
  Sway* sway_ = nullptr;
};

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

// docs/wayland.md's recipe, saver, then lock, then screen off, as written but
// with its times short and the test's bubblefish first on the PATH: the
// saver shows, the locker comes over it while it runs, the outputs go off,
// and the first input turns them on and ends the saver under the lock, and
// that saver only: another process named bubblefish runs on.
TEST_F(Wayland, TheSaverLockAndScreenOffRecipeChains) {
  for (const char* program : {"swayidle", "swaylock", "swaymsg", "pkill", "sleep"}) {
    if (!Installed(program))
      GTEST_SKIP() << program << " is not installed (the bootstrap script installs it)";
  }
  const std::string written = RecipeOf("docs/wayland.md", "swayidle -w timeout 300 ");
  ASSERT_NE(written.find("resume 'pkill -F \"$XDG_RUNTIME_DIR/bubblefish.pid\" -x bubblefish'"),
            std::string::npos)
      << written;
  ASSERT_EQ(written, RecipeOf("README.md", "swayidle -w timeout 300 "))
      << "README.md gives the page's recipe";
  std::string recipe = "exec " + written;
  for (const auto& [from, to] :
       {std::pair{"timeout 300 ", "timeout 2 "}, std::pair{"timeout 600 ", "timeout 5 "},
        std::pair{"timeout 900 ", "timeout 8 "}}) {
    ASSERT_NE(recipe.find(from), std::string::npos) << recipe;
    recipe = Replaced(recipe, from, to);
  }
  const std::string bin = sway_->Dir() + "/bin", other = sway_->Dir() + "/other";
  std::filesystem::create_directories(bin);
  std::filesystem::create_directories(other);
  const std::string saverPath = bin + "/bubblefish";
  std::filesystem::copy_file(BF_X11_PROGRAM, saverPath);
  chmod(saverPath.c_str(), 0755);
  // Another bubblefish of the same user: a program of that name that waits.
  const std::string otherPath = other + "/bubblefish";
  const std::string sleep = Output("command -v sleep");
  std::filesystem::copy_file(sleep.substr(0, sleep.find('\n')), otherPath);
  chmod(otherPath.c_str(), 0755);
  for (const std::string& d : {bin, other})
    chmod(d.c_str(), 0755);
  const pid_t otherPid = Start(sway_->As({otherPath, "600"}), nullptr);
  const auto runs = [](pid_t pid, const std::string& program) {
    std::error_code error;
    return std::filesystem::read_symlink("/proc/" + std::to_string(pid) + "/exe", error) == program;
  };
  ASSERT_TRUE(WaitFor([&] { return runs(otherPid, otherPath); }));
  const char* path = std::getenv("PATH");
  const std::vector<std::string> environment = {"PATH=" + bin + ":" +
                                                (path != nullptr ? path : "/usr/bin:/bin")};
  const std::string answers = sway_->Dir() + "/answers";
  const int out = open(answers.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  const pid_t idle = Start(sway_->As({"sh", "-c", recipe}, environment), nullptr, out);
  close(out);
  // The saver the recipe started, by the process id it kept.
  const auto running = [&] {
    std::ifstream in(sway_->Dir() + "/bubblefish.pid");
    pid_t pid = 0;
    return in >> pid && runs(pid, saverPath);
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
  EXPECT_TRUE(runs(otherPid, otherPath)) << "and the other bubblefish runs on";
  kill(otherPid, SIGKILL);
  Wait(otherPid);
  // The locker shows, in its own colour, where the saver was.
  EXPECT_TRUE(WaitFor([&] {
    const std::vector<uint32_t> shown = sway_->Screen();
    return !shown.empty() && shown[240 * kWidth] == 0xFFFFFFu &&
           shown[240 * kWidth + 40] == 0xFFFFFFu;
  })) << "the locker shows";
}

TEST_F(Wayland, ForcedWithNoCompositorIs255WithOneLine) {
  const Ended ended = RunToTheEnd(sway_->As({BF_X11_PROGRAM, "/S"}, {"WAYLAND_DISPLAY=wayland-none",
                                                                     "BUBBLEFISH_BACKEND=wayland"}),
                                  nullptr);
  EXPECT_EQ(ended.status, 255);
  const std::string& message = ended.errors;
  EXPECT_EQ(message, "bubblefish: cannot connect to the Wayland compositor 'wayland-none'\n");
}

TEST_F(Wayland, NoCompositorAndNoXDisplayIs255WithOneLine) {
  const Ended ended =
      RunToTheEnd(sway_->As({BF_X11_PROGRAM, "/S"}, {"WAYLAND_DISPLAY=wayland-none"}), nullptr);
  EXPECT_EQ(ended.status, 255);
  const std::string& message = ended.errors;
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
    std::vector<std::string> command = {"env"};
    command.insert(command.end(), c.environment.begin(), c.environment.end());
    command.insert(command.end(), {BF_X11_PROGRAM, "/S"});
    const Ended ended = RunToTheEnd(sway_->As(command), nullptr);
    EXPECT_EQ(ended.status, 255);
    EXPECT_EQ(ended.errors, c.line);
  }
}

TEST_F(Wayland, NeitherDisplayIs255WithOneLine) {
  const Ended ended =
      RunToTheEnd({"env", "-u", "WAYLAND_DISPLAY", "-u", "DISPLAY", BF_X11_PROGRAM, "/S"}, nullptr);
  EXPECT_EQ(ended.status, 255);
  const std::string& message = ended.errors;
  EXPECT_EQ(message,
            "bubblefish: no display to run on: neither WAYLAND_DISPLAY nor DISPLAY is set; run it "
            "inside a desktop session, or set one of them to the display's name\n");
}

}  // namespace
