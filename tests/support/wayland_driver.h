// The saver on a headless sway of its own, read with grim and driven with
// wtype and a virtual pointer of the test's own.
#pragma once

#include <wayland-client.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "layer_shell_driver.h"
#include "sway.h"
#include "wlr-virtual-pointer-client.h"

namespace bf::test {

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
  // Presses or lets go of the left button.
  void Button(bool pressed) {
    zwlr_virtual_pointer_v1_button(
        pointer_, time_++, 0x110,
        pressed ? WL_POINTER_BUTTON_STATE_PRESSED : WL_POINTER_BUTTON_STATE_RELEASED);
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
inline uint32_t SeatCapabilities(const std::string& socketPath) {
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

// Four upright bands of colour.
inline uint32_t BandsPicture(int32_t x, int32_t) {
  static constexpr uint32_t kBands[] = {0xF0E0D0, 0x20C0F0, 0xFFFFFF, 0x80FF40};
  return kBands[std::clamp(x * 4 / kScreenWidth, 0, 3)];
}

class WaylandDriver : public LayerShellDriver {
 public:
  WaylandDriver() {
    // A loaded compositor is slow to show a new surface.
    patience_.showMs = 20000;
    patience_.stateMs = 20000;
  }
  ~WaylandDriver() override {
    pointer_.reset();
    if (keyboard_ > 0) {
      kill(keyboard_, SIGKILL);
      waitpid(keyboard_, nullptr, 0);
    }
  }

  bool Open(std::string* why, bool* missing) override {
    *missing = true;
    for (const char* program : {"sway", "swaybg", "grim", "wtype", "setpriv"}) {
      if (!Installed(program)) {
        *why = std::string(program) + " is not installed";
        return false;
      }
    }
    *missing = false;
    auto picture = Bitmap::Create(kScreenWidth, kScreenHeight, 0);
    if (!picture) {
      *why = "no memory for the picture";
      return false;
    }
    for (int32_t y = 0; y < kScreenHeight; y++)
      for (int32_t x = 0; x < kScreenWidth; x++)
        picture->Pixels()[static_cast<size_t>(y) * kScreenWidth + x] = BandsPicture(x, y);
    sway_ = std::make_unique<Sway>(kScreenWidth, kScreenHeight, *picture);
    if (!sway_->Running()) {
      *why = sway_->Error();
      return false;
    }
    // A keyboard that stays on the seat for the test, as a desktop has one:
    // wtype's own comes and goes with each wtype, and a client that only
    // hears of it when it comes may miss the key typed with it.
    keyboard_ = Start(sway_->As({"wtype", "-s", "3600000", "-k", "Shift_L"}), nullptr);
    if (!WaitFor(
            [&] { return (SeatCapabilities(SocketPath()) & WL_SEAT_CAPABILITY_KEYBOARD) != 0; })) {
      *why = "the seat has no keyboard";
      return false;
    }
    return true;
  }

  Sway& Compositor() { return *sway_; }
  std::string SocketPath() const { return sway_->Dir() + "/" + sway_->Socket(); }

  uint32_t Picture(int x, int y) const override { return BandsPicture(x, y); }
  std::vector<uint32_t> Screen() override { return sway_->Screen(); }
  pid_t StartSaver(const std::vector<std::string>& args,
                   const std::vector<std::string>& environment) override {
    std::vector<std::string> command = {BF_X11_PROGRAM};
    command.insert(command.end(), args.begin(), args.end());
    return Start(sway_->As(command, environment), nullptr);
  }
  // The outer ring black, the middle of a band tinted.
  bool Showing() override {
    const std::vector<uint32_t> shown = Screen();
    return !shown.empty() && shown[240 * kScreenWidth] == 0 &&
           shown[240 * kScreenWidth + 40] == (BandsPicture(40, 240) & 0x9B9BFFu);
  }

  // The compositor gives the saver the pointer once the pointer moves over
  // it: its own arrow is hidden then, so the only white pixels on the screen
  // are the fish's.
  void GivePointer() override {
    std::vector<uint32_t> shown;
    std::optional<FishAt> fish;
    EXPECT_TRUE(WaitFor(
        [&] {
          Move(1, 0);
          shown = Screen();
          fish = FindFish(shown, kScreenWidth, kScreenHeight, Sprites());
          return fish && std::count(shown.begin(), shown.end(), 0xFFFFFFu) ==
                             std::count(fish->sprite->colours.begin(), fish->sprite->colours.end(),
                                        0xFFFFFFu);
        },
        patience_.stateMs))
        << "the saver hides the real pointer: " << std::count(shown.begin(), shown.end(), 0xFFFFFFu)
        << " white, the fish " << (fish ? "drawn" : "not drawn");
  }
  void Move(int dx, int dy) override { Pointer().Move(dx, dy); }
  void PressButton() override { Pointer().Button(true); }
  void ReleaseButton() override { Pointer().Button(false); }
  // wtype: a key's name, with the modifiers before a '+' held.
  void Type(const std::string& keys) override {
    std::vector<std::string> command = {"wtype"};
    for (const Chord& chord : Chords(keys)) {
      for (const std::string& m : chord.held)
        command.insert(command.end(), {"-M", Modifier(m)});
      command.insert(command.end(), {"-k", KeyName(chord.key)});
      for (const std::string& m : chord.held)
        command.insert(command.end(), {"-m", Modifier(m)});
    }
    EXPECT_EQ(Wait(Start(sway_->As(command), nullptr)), 0) << keys;
  }

 protected:
  std::vector<std::string> AsClient(const std::vector<std::string>& command) const override {
    return sway_->As(command);
  }
  std::string Folder() const override { return sway_->Dir(); }

 private:
  static const std::vector<Sprite>& Sprites() {
    static const std::vector<Sprite> sprites = FishSprites();
    return sprites;
  }
  PointerClient& Pointer() {
    if (!pointer_) {
      pointer_ = std::make_unique<PointerClient>(SocketPath());
      EXPECT_TRUE(pointer_->Ready()) << "a virtual pointer on the seat";
    }
    return *pointer_;
  }
  // xdotool's short names, as XKB names the keys.
  static std::string Modifier(const std::string& name) { return name == "super" ? "logo" : name; }
  static std::string KeyName(const std::string& name) {
    if (name == "alt")
      return "Alt_L";
    if (name == "ctrl")
      return "Control_L";
    if (name == "shift")
      return "Shift_L";
    if (name == "super")
      return "Super_L";
    return name;
  }

  std::unique_ptr<Sway> sway_;
  std::unique_ptr<PointerClient> pointer_;
  pid_t keyboard_ = -1;
};

}  // namespace bf::test
