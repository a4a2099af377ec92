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
#include "wlr-screencopy-client.h"
#include "wlr-virtual-pointer-client.h"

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
  zwlr_virtual_pointer_manager_v1* pointerManager = nullptr;
  zwlr_virtual_pointer_v1* virtualPointer = nullptr;
  uint32_t pointerManagerVersion = 0;
  uint32_t seatCapabilities = 0;
  class Input* input = nullptr;  // told of the seat's capabilities as they change
  int32_t width = 0;             // the output's current mode
  int32_t height = 0;

  // Connects to the compositor WAYLAND_DISPLAY names; nullptr with the
  // reason (what is missing) when it cannot be had or lacks a protocol.
  static std::unique_ptr<Connection> Open(std::string* error);
  ~Connection();
  // What libwayland last said (it prints nothing of its own: what it says
  // goes into our lines), such as a protocol error's text; "" for nothing.
  static std::string LibraryMessage();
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

// A cursor image in a surface of its own.
struct CursorImage {
  wl_surface* surface = nullptr;
  std::unique_ptr<ShmBuffer> buffer;
  int32_t hotX = 0;
  int32_t hotY = 0;
  ~CursorImage();
};

// The seat's keyboard and pointer, turned into the saver's messages.
class Input {
 public:
  Input(Connection& w, MessageQueue& queue);
  ~Input();
  void Attach(wl_surface* surface, HWND hwnd);
  void Detach();
  HWND Target() const { return hwnd_; }
  WPARAM CharacterOf(LPARAM lParam) const;
  POINT Position() const { return position_; }
  // The pointer's image on our surface: nullptr hides it.
  void SetCursor(const CursorImage* cursor);

  // Listener entry points.
  void OnCapabilities(uint32_t caps);
  void OnKeymap(uint32_t format, int fd, uint32_t size);
  void OnKey(uint32_t key, uint32_t state);
  void OnModifiers(uint32_t depressed, uint32_t latched, uint32_t locked, uint32_t group);
  void OnPointerEnter(uint32_t serial, wl_surface* surface, wl_fixed_t x, wl_fixed_t y);
  void OnMotion(wl_fixed_t x, wl_fixed_t y);
  void OnButton(uint32_t button, uint32_t state);

 private:
  WPARAM Flags() const;
  LPARAM Where() const;

  Connection& w_;
  MessageQueue& queue_;
  wl_keyboard* keyboard_ = nullptr;
  wl_pointer* pointer_ = nullptr;
  xkb_context* context_ = nullptr;
  xkb_keymap* keymap_ = nullptr;
  xkb_state* state_ = nullptr;
  wl_surface* surface_ = nullptr;
  HWND hwnd_ = 0;
  uint32_t enterSerial_ = 0;
  bool inside_ = false;
  const CursorImage* cursor_ = nullptr;
  POINT position_{0, 0};
  WPARAM buttons_ = 0;
  std::array<uint8_t, 256> characterOfKeycode_{};
};

}  // namespace bf::wayland
