// The pieces of the Wayland display that speak the protocols: the
// connection with the globals the saver needs, shared-memory buffers, the
// screen copy, the saver's surface and the input.
#pragma once

#include <wayland-client.h>
#include <xkbcommon/xkbcommon.h>

#include <array>
#include <memory>
#include <string>
#include <vector>

#include "wayland_display.h"
// The layer shell's header names a parameter `namespace`, which C++ reserves.
#define namespace namespace_
#include "wlr-layer-shell-client.h"
#undef namespace
#include "pointer-constraints-client.h"
#include "relative-pointer-client.h"
#include "wlr-screencopy-client.h"

namespace bf::wayland {

// A buffer in shared memory of width × height pixels of 4 bytes.
struct ShmBuffer {
  wl_buffer* buffer = nullptr;
  uint8_t* data = nullptr;
  size_t size = 0;
  int32_t width = 0;
  int32_t height = 0;
  int32_t stride = 0;
  bool busy = false;        // the compositor holds it
  std::vector<Rect> stale;  // where it differs from the framebuffer

  // nullptr when the memory cannot be had.
  static std::unique_ptr<ShmBuffer> Create(wl_shm* shm, int32_t width, int32_t height,
                                           int32_t stride, uint32_t format);
  uint32_t* Row(int32_t y) {
    return reinterpret_cast<uint32_t*>(data + static_cast<size_t>(y) * stride);
  }
  ~ShmBuffer();
};

// An output of the compositor, with its current mode.
struct Output {
  wl_output* output = nullptr;
  int32_t width = 0;
  int32_t height = 0;
};

struct Connection {
  wl_display* display = nullptr;
  wl_registry* registry = nullptr;
  wl_compositor* compositor = nullptr;
  wl_shm* shm = nullptr;
  wl_seat* seat = nullptr;
  wl_output* output = nullptr;                   // the saver's screen: the first output
  std::vector<std::unique_ptr<Output>> outputs;  // all of them, the first first
  zwlr_layer_shell_v1* layerShell = nullptr;
  zwlr_screencopy_manager_v1* screencopy = nullptr;
  // Where offered: the hand's own motion, and a pointer held still over
  // the saver and put where the fish was at the end.
  zwp_relative_pointer_manager_v1* relativePointers = nullptr;
  zwp_pointer_constraints_v1* pointerConstraints = nullptr;
  uint32_t seatCapabilities = 0;
  class Input* input = nullptr;  // told of the seat's capabilities as they change
  int32_t width = 0;             // the output's current mode
  int32_t height = 0;

  // Connects to the compositor WAYLAND_DISPLAY names; nullptr with the
  // reason (what is missing) when it cannot be had or lacks a protocol.
  static std::unique_ptr<Connection> Open(std::string* error);
  ~Connection();
  // Waits for the compositor to answer all requests so far; false when the
  // connection is lost.
  bool Roundtrip();
  // A copy of an output as it shows now, into `out` (the output's size);
  // false when the compositor gives none.
  bool Snapshot(wl_output* of, Bitmap& out);
};

// The output as the saver's screen context reads it: a copy taken each time
// its pixels are asked for.
class ScreenSource : public DrawTarget {
 public:
  explicit ScreenSource(Connection* w) : w_(w) {}
  Canvas Pixels() override;
  Rect Clip() override { return Rect{0, 0, w_->width, w_->height}; }

 private:
  Connection* w_;
  std::unique_ptr<Bitmap> copy_;
};

// The saver's window: a layer surface over the output, drawn from the
// framebuffer through two shared-memory buffers.
struct SaverWindow : public RealWindow {
  Connection* w = nullptr;
  wl_surface* surface = nullptr;
  zwlr_layer_surface_v1* layer = nullptr;
  wl_callback* frame = nullptr;  // the compositor has not yet shown the last commit
  bool configured = false;
  bool closed = false;
  std::unique_ptr<Bitmap> framebuffer;
  std::array<std::unique_ptr<ShmBuffer>, 2> buffers;
  std::vector<Rect> damage;  // since the last commit

  Canvas Pixels() override;
  Rect Clip() override { return Rect{0, 0, width, height}; }
  void Damaged(const Rect& r) override;
  // Makes the surface and waits for its size; false when it cannot be had.
  // Over the whole output (the screen's, or `on`), or, given a size, that
  // size in its middle.
  bool Map(int32_t boxWidth = 0, int32_t boxHeight = 0, wl_output* on = nullptr);
  void Unmap();
  // Commits what changed, unless the last commit is not yet shown.
  void Present();
  ~SaverWindow() override;
};

// The seat's keyboard and pointer, turned into the saver's messages. The
// pointer's motion moves the saver's own pointer by as much as the hand
// moved (relative motion where the compositor offers it, else the steps of
// the pointer on the surface); the real pointer is hidden over the saver,
// and where the compositor can, held still there and put where the fish is
// when the saver goes.
class Input {
 public:
  Input(Connection& w, MessageQueue& queue, SaverPointer& pointer);
  ~Input();
  void Attach(wl_surface* surface, HWND hwnd);
  // Lets the surface go; the real pointer is put where the saver's is.
  void Detach();
  HWND Target() const { return hwnd_; }
  WPARAM CharacterOf(LPARAM lParam) const;
  // The MK_ flags of the buttons, Shift and Ctrl held now.
  WPARAM Flags() const;

  // Listener entry points.
  void OnCapabilities(uint32_t caps);
  void OnKeymap(uint32_t format, int fd, uint32_t size);
  void OnKey(uint32_t key, uint32_t state);
  void OnModifiers(uint32_t depressed, uint32_t latched, uint32_t locked, uint32_t group);
  void OnPointerEnter(uint32_t serial, wl_surface* surface, wl_fixed_t x, wl_fixed_t y);
  void OnPointerLeave();
  void OnMotion(wl_fixed_t x, wl_fixed_t y);
  void OnRelativeMotion(wl_fixed_t dx, wl_fixed_t dy);
  void OnButton(uint32_t button, uint32_t state);

 private:
  LPARAM Where() const;
  // The hand moved by (dx, dy) pixels.
  void Moved(double dx, double dy);
  // Holds the real pointer still over the surface, where the compositor can.
  void Lock();
  void Unlock();

  Connection& w_;
  MessageQueue& queue_;
  SaverPointer& saver_;
  wl_keyboard* keyboard_ = nullptr;
  wl_pointer* pointer_ = nullptr;
  zwp_relative_pointer_v1* relative_ = nullptr;
  zwp_locked_pointer_v1* locked_ = nullptr;
  xkb_context* context_ = nullptr;
  xkb_keymap* keymap_ = nullptr;
  xkb_state* state_ = nullptr;
  wl_surface* surface_ = nullptr;
  HWND hwnd_ = 0;
  uint32_t enterSerial_ = 0;
  bool inside_ = false;
  // Where the pointer was last seen on the surface, and what is left of
  // the hand's motion below a whole pixel.
  double lastX_ = 0;
  double lastY_ = 0;
  double restX_ = 0;
  double restY_ = 0;
  WPARAM buttons_ = 0;
  std::array<uint8_t, 256> characterOfKeycode_{};
};

}  // namespace bf::wayland
