// A desktop the saver runs on, as the behaviours every desktop shares see
// it: start the saver, see it shown, move the hand, press a button, type,
// read the screen, and how patient to be on a loaded machine. Each backend
// has a driver of its own (x11_driver.h, wayland_driver.h, kde_driver.h,
// gnome_driver.h, wine_driver.h); tests/system/test_desktops.cpp runs every
// shared behaviour through each.
#pragma once

#include <cstdio>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "fish.h"
#include "xvfb.h"

namespace bf::test {

// Keys as X names them: characters and released system keys end the saver;
// keys that are no character (or no key of a PC keyboard) do not.
inline constexpr const char* kKeysThatEnd[] = {"x",        "Escape",    "space",  "Return",
                                               "KP_Enter", "BackSpace", "Tab",    "alt",
                                               "F10",      "alt+F4",    "ctrl+a", "shift+1"};
inline constexpr const char* kKeysThatDoNotEnd =
    "Delete Insert Left Home F1 F12 XF86AudioMute XF86ScrollDown shift ctrl ctrl+1 Super_L";

// One key of keys typed together, as X names them ("alt+F4"): the
// modifiers held around it, in the order they go down, and the key.
struct Chord {
  std::vector<std::string> held;
  std::string key;
};
// The chords of keys apart by spaces ("x alt+F4").
inline std::vector<Chord> Chords(const std::string& keys) {
  std::vector<Chord> chords;
  size_t at = 0;
  while (at < keys.size()) {
    size_t end = keys.find(' ', at);
    if (end == std::string::npos)
      end = keys.size();
    Chord chord{{}, keys.substr(at, end - at)};
    at = end + 1;
    for (size_t plus;
         (plus = chord.key.find('+')) != std::string::npos && plus + 1 < chord.key.size();) {
      chord.held.push_back(chord.key.substr(0, plus));
      chord.key = chord.key.substr(plus + 1);
    }
    if (!chord.key.empty())
      chords.push_back(std::move(chord));
  }
  return chords;
}

// How long a desktop may take on a loaded machine.
struct Patience {
  int showMs = 10000;   // from a start until the saver shows
  int stateMs = 10000;  // until any other state comes
  // Where the saver may miss the first move of a hand on a loaded machine
  // (the move coming while its window is still being set up), the hand
  // moves on this often, as a user's would; 0: it never needs to.
  int moveAgainMs = 0;
  // How far the fish may have swum from where it was last seen before a
  // key is read: the ticks between the screen read and the key's arrival.
  int lagPixels = 3;
};

class DesktopDriver {
 public:
  virtual ~DesktopDriver() = default;

  // Starts the desktop. Where it cannot: why, and whether it is because a
  // tool is missing (the tests skip) or a set-up failed (they fail).
  virtual bool Open(std::string* why, bool* missing) = 0;
  const Patience& Patient() const { return patience_; }

  virtual int Width() const { return kScreenWidth; }
  virtual int Height() const { return kScreenHeight; }
  // The desktop's picture, which the saver snapshots.
  virtual uint32_t Picture(int x, int y) const = 0;
  // The screen, 0xRRGGBB row by row; empty where it cannot be read.
  virtual std::vector<uint32_t> Screen() = 0;
  // The fish, whole, on the screen; near a place it was, where given.
  virtual std::optional<FishAt> Fish(const std::optional<FishAt>& near = std::nullopt) {
    (void)near;
    static const std::vector<Sprite> sprites = FishSprites();
    return FindFish(Screen(), Width(), Height(), sprites);
  }

  // Whether the screen `shown` shows at (x, y) what `picture(x, y)`
  // gives: exactly, where the desktop shows a client's pixels as they are.
  virtual bool ShowsAt(const std::vector<uint32_t>& shown, int x, int y,
                       const std::function<uint32_t(int, int)>& picture) const {
    return shown[static_cast<size_t>(y) * Width() + x] == picture(x, y);
  }
  // Whether (x, y) lies inside an area of one colour of the desktop's
  // picture, `reach` pixels clear of its edges each way (where the
  // shimmer, moving the picture by a little, changes nothing).
  virtual bool InsideAnArea(int x, int y, int reach) const {
    const uint32_t p = Picture(x, y);
    return p == Picture(x - reach, y) && p == Picture(x + reach, y) && p == Picture(x, y - reach) &&
           p == Picture(x, y + reach);
  }

  // The switch that runs the saver, as this desktop's launchers pass it.
  virtual std::string SaverSwitch() const { return "/S"; }
  // The saver with these arguments (its command line) and NAME=VALUE
  // settings of its environment.
  virtual pid_t StartSaver(const std::vector<std::string>& args,
                           const std::vector<std::string>& environment = {}) = 0;
  // The saver's window shows the snapshot.
  virtual bool Showing() = 0;

  // The real pointer, where the desktop tells it; nothing where it does not.
  virtual std::optional<Where> RealPointer() { return std::nullopt; }
  // Puts the real pointer there, where the desktop lets a client.
  virtual void PlacePointer(int x, int y) {
    (void)x;
    (void)y;
  }
  // Makes the saver the pointer's, where a desktop gives it only once the
  // pointer moves over it.
  virtual void GivePointer() {}
  virtual void Move(int dx, int dy) = 0;
  virtual void PressButton() = 0;  // the left one
  virtual void ReleaseButton() = 0;
  // Presses and lets go of keys, named as X names them ("x", "Escape",
  // "alt", "alt+F4"; several apart by spaces).
  virtual void Type(const std::string& keys) = 0;

  // The about box shows, ready to take a key.
  virtual bool AboutBoxShown() = 0;
  // Enter on the about box.
  virtual void DismissAboutBox() { Type("Return"); }

  // Why the desktop's idle time cannot be read here (a tool is missing), or "".
  virtual std::string WhyNoIdle() const { return ""; }
  // Waits, within its patience, until the desktop's idle time is past
  // `ms`, as what reads it on this desktop sees it; false if it never is.
  virtual bool IdleFor(int ms) = 0;
  // Why a key is taken by the desktop itself before the saver sees it, or "".
  virtual std::string WhyTheDesktopTakes(const std::string& key) const {
    (void)key;
    return "";
  }
  // What on this desktop opens a dialog when a program asks for it (a
  // permission it must be given, a chooser), none of which the saver may
  // ask for: the Wayland globals whose use does, which the desktop offers
  // it; the session bus's interfaces (by the start of their names) whose
  // calls do; and the service the saver calls for its copy of the screen,
  // which a watch on the bus sees it call.
  struct DialogOpeners {
    std::vector<std::string> globals;
    std::vector<std::string> interfaces;
    std::string screenCopy;
  };
  // Nothing where nothing the saver could ask for opens a dialog.
  virtual std::optional<DialogOpeners> WhatOpensDialogs() const { return std::nullopt; }
  // A program run as one of the desktop session's clients, its standard
  // output into `out`; only where WhatOpensDialogs says something.
  virtual pid_t StartInSession(const std::vector<std::string>& command, int out) {
    (void)command;
    (void)out;
    return -1;
  }
  // What the saver said on its standard error in its last run, where the
  // driver keeps it.
  virtual std::string SaverSaid() const { return ""; }

  // After the saver has ended: the input is free for others.
  virtual void ExpectInputLetGo() {}

  // The screen shows the desktop again: at the left edge, half way down,
  // where a driver cannot say more.
  virtual bool DesktopShows() { return DesktopShowsAt(0, Height() / 2); }
  // The screen shows the desktop's picture again at (x, y).
  bool DesktopShowsAt(int x, int y) {
    const std::vector<uint32_t> shown = Screen();
    return !shown.empty() && shown[static_cast<size_t>(y) * Width() + x] == Picture(x, y);
  }
  // The fish's places, from now through `steps` moves.
  std::vector<FishAt> FishSteps(int steps) {
    return bf::test::FishSteps(
        steps, [&](const std::optional<FishAt>& near) { return Fish(near); },
        patience_.stateMs * 2);
  }
  // Waits for `done`, the hand moving on (with whatever it holds) as the
  // driver's patience says, within twice its patience.
  bool WhileTheHandMovesOn(const std::function<bool()>& done) {
    if (patience_.moveAgainMs == 0)
      return WaitFor(done, patience_.stateMs);
    const int moves = patience_.stateMs * 2 / patience_.moveAgainMs;
    for (int move = 0; move < moves; move++) {
      if (WaitFor(done, patience_.moveAgainMs))
        return true;
      std::fprintf(stderr, "the saver runs on after a move: the hand moves again\n");
      if (move % 2 == 0)
        Move(-7, -3);
      else
        Move(7, 3);
    }
    return done();
  }

 protected:
  Patience patience_;
};

}  // namespace bf::test
