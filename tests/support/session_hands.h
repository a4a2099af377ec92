// What the drivers of a desktop in a compositor session of the tests' own
// (CompositorSession: KWin's, kde_driver.h, and Mutter's, gnome_driver.h)
// share: the hands of its driver program (CommandDriver), which takes each
// key by its Linux code; the saver's standard error kept; and what on the
// desktop opens a dialog.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "desktop_driver.h"
#include "desktop_session.h"

namespace bf::test {

// A key's Linux code, the key named as X names it on a US keyboard; 0 (and
// a failure) for a key the table does not have.
inline uint32_t LinuxKeyCode(const std::string& name) {
  static const std::map<std::string, uint32_t> kCodes = {
      {"Escape", 1},    {"1", 2},        {"BackSpace", 14},
      {"Tab", 15},      {"a", 30},       {"x", 45},
      {"Return", 28},   {"ctrl", 29},    {"Control_L", 29},
      {"shift", 42},    {"Shift_L", 42}, {"alt", 56},
      {"Alt_L", 56},    {"space", 57},   {"F1", 59},
      {"F4", 62},       {"F10", 68},     {"F12", 88},
      {"KP_Enter", 96}, {"Home", 102},   {"Left", 105},
      {"Insert", 110},  {"Delete", 111}, {"XF86AudioMute", 113},
      {"Super_L", 125}, {"super", 125},  {"XF86ScrollDown", 178},
  };
  const auto found = kCodes.find(name);
  EXPECT_NE(found, kCodes.end()) << "no code for the key " << name;
  return found != kCodes.end() ? found->second : 0;
}

// Presses and lets go of each key of `keys` (apart by spaces), the
// modifiers before a '+' held around it.
inline void TypeKeys(CommandDriver& hand, const std::string& keys) {
  for (const Chord& chord : Chords(keys)) {
    for (const std::string& m : chord.held)
      EXPECT_TRUE(hand.Key(LinuxKeyCode(m), true)) << keys;
    EXPECT_TRUE(hand.Type(LinuxKeyCode(chord.key))) << keys;
    for (auto m = chord.held.rbegin(); m != chord.held.rend(); ++m)
      EXPECT_TRUE(hand.Key(LinuxKeyCode(*m), false)) << keys;
  }
}

// A driver (BASE, a DesktopDriver) over a compositor session.
template <typename Base>
class SessionHands : public Base {
 public:
  void Move(int dx, int dy) override { EXPECT_TRUE(Session().Driver().Move(dx, dy)); }
  void PressButton() override { EXPECT_TRUE(Session().Driver().Button(kLeftButton, true)); }
  void ReleaseButton() override { EXPECT_TRUE(Session().Driver().Button(kLeftButton, false)); }
  void Type(const std::string& keys) override { TypeKeys(Session().Driver(), keys); }

  // The portals, whose screen cast opens a chooser, and the globals the
  // compositor asks the user about.
  std::optional<DesktopDriver::DialogOpeners> WhatOpensDialogs() const override {
    return DesktopDriver::DialogOpeners{
        AskingGlobals(), {"org.freedesktop.portal.", "org.freedesktop.impl.portal."}, ScreenCopy()};
  }
  pid_t StartInSession(const std::vector<std::string>& command, int out) override {
    return Start(Session().As(command), nullptr, out);
  }
  std::string SaverSaid() const override { return errors_.Said(); }

 protected:
  static constexpr uint32_t kLeftButton = 0x110;

  virtual CompositorSession& Session() const = 0;
  // The Wayland globals whose use the compositor asks the user to allow.
  virtual std::vector<std::string> AskingGlobals() const = 0;
  // The service on the session bus the saver copies the screen through.
  virtual std::string ScreenCopy() const = 0;
  // The saver, started as the compositor's user with these arguments and
  // settings, its standard error kept.
  pid_t StartAsTheUser(const std::vector<std::string>& args,
                       const std::vector<std::string>& environment) {
    std::vector<std::string> command = {BF_X11_PROGRAM};
    command.insert(command.end(), args.begin(), args.end());
    return Start(Session().As(command, environment), nullptr, -1, errors_.Fd());
  }

  KeptErrors errors_;
};

}  // namespace bf::test
