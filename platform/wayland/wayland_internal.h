// The pieces of the Wayland display that speak the protocols: the
// connection with the globals the saver needs, shared-memory buffers, the
// screen copy, the saver's surface and the input.
#pragma once

#include <wayland-client.h>
#include <xkbcommon/xkbcommon.h>

#include <array>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/core/damage_list.h"
#include "viewporter-client.h"
#include "wayland_display.h"
#include "wayland_layout.h"
#include "xdg-output-client.h"
// The layer shell's header names a parameter `namespace`, which C++ reserves.
#define namespace namespace_
#include "wlr-layer-shell-client.h"
#undef namespace
#include "keyboard-shortcuts-inhibit-client.h"
#include "pointer-constraints-client.h"
#include "relative-pointer-client.h"
#include "wlr-screencopy-client.h"
#include "xdg-shell-client.h"

namespace bf::wayland {

// A buffer in shared memory of width × height pixels of 4 bytes.
struct ShmBuffer {
  wl_buffer* buffer = nullptr;
  uint8_t* data = nullptr;
  size_t size = 0;
  int32_t width = 0;
  int32_t height = 0;
  int32_t stride = 0;
  uint32_t format = 0;
  int fd = -1;        // the memory's, for another wl_buffer over it
  bool busy = false;  // the compositor holds it
  DamageList stale;   // where it differs from what it shows

  // nullptr when the memory cannot be had.
  static std::unique_ptr<ShmBuffer> Create(wl_shm* shm, int32_t width, int32_t height,
                                           int32_t stride, uint32_t format);
  // The same memory as a wl_buffer of another format; false when it cannot
  // be had (the buffer is then as before).
  bool Reformat(wl_shm* shm, uint32_t to);
  uint32_t* Row(int32_t y) {
    return reinterpret_cast<uint32_t*>(data + static_cast<size_t>(y) * stride);
  }
  ~ShmBuffer();
};

// An output of the compositor as it last described itself (wl_output and
// xdg-output, each description ending with a done event).
struct Output {
  uint32_t name = 0;  // the registry's
  wl_output* output = nullptr;
  zxdg_output_v1* xdg = nullptr;
  int32_t modeWidth = 0;  // the current mode, in the output's own buffer
  int32_t modeHeight = 0;
  int32_t transform = WL_OUTPUT_TRANSFORM_NORMAL;
  int32_t scale = 1;
  int32_t x = 0;  // logical, from xdg-output (else from wl_output)
  int32_t y = 0;
  int32_t logicalWidth = 0;
  int32_t logicalHeight = 0;
  bool hasLogical = false;
  std::string connector;   // its name, such as "DP-1" (xdg-output)
  bool described = false;  // a done event came
  bool gone = false;       // the compositor took it away

  // Its place in the layout and its real pixels upright.
  OutputPlace Place() const;
  ~Output();
};

class OutputSurface;

// A copy of the screen from a desktop's own service, where the compositor
// offers no wlroots screen copy.
class ScreenCopier {
 public:
  virtual ~ScreenCopier() = default;
  // A copy of an output as it shows now, upright, at its real pixels;
  // nullptr when none can be had. One copy at a time, whichever thread
  // asks (CopyInFlight takes them on a thread of its own).
  std::unique_ptr<Bitmap> Copy(const Output& of) { return Copy(of.connector); }
  // The same, of the output of that name (xdg-output's).
  std::unique_ptr<Bitmap> Copy(const std::string& connector) {
    std::lock_guard<std::mutex> one(copying_);
    return CopyNamed(connector);
  }

 protected:
  virtual std::unique_ptr<Bitmap> CopyNamed(const std::string& connector) = 0;

 private:
  std::mutex copying_;
};

struct Connection {
  wl_display* display = nullptr;
  wl_registry* registry = nullptr;
  wl_compositor* compositor = nullptr;
  wl_shm* shm = nullptr;
  wl_seat* seat = nullptr;
  std::vector<std::unique_ptr<Output>> outputs;  // in the order the compositor named them
  bool oldOutputs = false;  // outputs named only in wl_output's first version, not taken
  zxdg_output_manager_v1* xdgOutputs = nullptr;
  wp_viewporter* viewporter = nullptr;
  zwlr_layer_shell_v1* layerShell = nullptr;
  // Where there is no layer shell (GNOME): a full-screen window on each
  // output instead.
  xdg_wm_base* wmBase = nullptr;
  zwlr_screencopy_manager_v1* screencopy = nullptr;
  std::unique_ptr<ScreenCopier> copier;  // where there is no screencopy
  // Where offered: the hand's own motion, and a pointer held still over
  // the saver and put where the fish was at the end.
  zwp_relative_pointer_manager_v1* relativePointers = nullptr;
  zwp_pointer_constraints_v1* pointerConstraints = nullptr;
  // Where it asks no one first (the layer shell's compositors; GNOME opens
  // a dialog for it): every key to the saver's surfaces, none taken by the
  // compositor's own shortcuts. Bound once the globals are known.
  zwp_keyboard_shortcuts_inhibit_manager_v1* shortcutsInhibitor = nullptr;
  uint32_t shortcutsInhibitorName = 0;  // the registry's, where offered
  uint32_t seatCapabilities = 0;
  class Input* input = nullptr;  // told of the seat's capabilities as they change
  // The saver's screen: every output that had a size when it started, and
  // the places they had then.
  ScreenLayout layout;
  std::vector<Output*> screenOutputs;  // each with its region in the layout
  std::vector<OutputPlace> screenPlaces;
  int32_t width = 0;  // the screen's size, in its pixels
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
  // Asks for the xdg-output description of an output just named.
  void Describe(Output& o);
  // A copy of an output as it shows now, upright, at its real pixels;
  // nullptr when the compositor gives none. whileCopying, when given, runs
  // once the copy is asked for, before it is waited for.
  std::unique_ptr<Bitmap> Snapshot(const Output& of,
                                   const std::function<void()>& whileCopying = {});
  // The wlroots screen copy of an output as the compositor gives it, in its
  // own buffer (its transform not applied; rows bottom up where yInvert),
  // whileCopying run as Snapshot's; no buffer when none came.
  struct OutputCopy {
    std::unique_ptr<ShmBuffer> buffer;
    bool yInvert = false;
  };
  OutputCopy CopyOutput(const Output& of, const std::function<void()>& whileCopying);
  // The first output still there; nullptr when none is.
  Output* FirstOutput();
  // The saver's screen point under a point of one of its surfaces; false
  // for another surface.
  bool ToScreen(wl_surface* surface, wl_fixed_t x, wl_fixed_t y, POINT* point) const;
  // The surfaces the saver shows, for ToScreen.
  std::vector<const OutputSurface*> surfaces;
  // The saver shows full-screen windows (GNOME) rather than an overlay.
  // Mutter grows a window onto the screen as it maps, and counts the
  // pointer it moves for a lock taken meanwhile, or for a lock's hint, as
  // the user's input.
  bool Windowed() const { return layerShell == nullptr; }
};

// The saver's screen as its screen context reads it: a copy of every output,
// each in its region, taken each time its pixels are asked for. Where one
// output is the whole screen at its own pixels, upright, the compositor's
// copy in shared memory is the screen's picture itself, and it can go on
// to be the first buffer of the saver's surface on that output.
class ScreenSource : public DrawTarget {
 public:
  explicit ScreenSource(Connection* w) : w_(w) {}
  Canvas Pixels() override;
  Rect Clip() override { return Rect{0, 0, w_->width, w_->height}; }
  // What runs once a copy of the screen is asked for, while the compositor
  // makes it (the saver's surfaces made meanwhile).
  void WhileCopying(std::function<void()> f) { whileCopying_ = std::move(f); }
  // The compositor's copy of an output that the last read of the screen
  // kept, given away; nullptr when there is none.
  std::unique_ptr<ShmBuffer> TakeCopy(const Output* of);
  // Lets go of the last copy.
  void Release();

 private:
  // A read's picture: a copy of the screen of its own, or the compositor's
  // copy of the one output.
  struct Picture {
    std::unique_ptr<Bitmap> copy;
    std::unique_ptr<ShmBuffer> kept;
    const Output* keptOf = nullptr;
  };
  Connection* w_;
  std::function<void()> whileCopying_;
  Picture last_;
  // The read before, kept for one more: a call that reads the screen twice
  // (a blit from the screen onto it) still has the first one's pixels.
  Picture before_;
};

// A surface on one output (a layer surface on the overlay layer, or where
// the compositor has no layer shell a full-screen window) showing a rectangle of a picture (the
// saver's framebuffer, or a picture of its own) at the buffer's pixels,
// through two shared-memory buffers; scaled to the output's logical size
// with the viewporter (or, for a whole scale, the buffer scale).
class OutputSurface {
 public:
  OutputSurface(Connection* w, Output* on, Bitmap* source, const Rect& area)
      : w_(w), output_(on), source_(source), area_(area) {}
  ~OutputSurface();
  OutputSurface(const OutputSurface&) = delete;
  OutputSurface& operator=(const OutputSurface&) = delete;

  // Makes the surface and asks for its size, without waiting: over the
  // whole output, or, given a size, a box of that size in its middle.
  // Nothing shows until Map's first commit.
  void Begin(int32_t boxWidth = 0, int32_t boxHeight = 0);
  // Begins the surface, if that is not done, and waits for its size. False
  // when it cannot be had. `first`, a buffer of the area's size, is taken
  // as the first of its two (a copy of the screen, in memory already
  // touched).
  bool Map(int32_t boxWidth = 0, int32_t boxHeight = 0, std::unique_ptr<ShmBuffer> first = nullptr);
  // Pixels of the source inside r changed.
  void Damaged(const Rect& r);
  // Pixels that go with the next commit before any other change.
  void DamagedFirst(const Rect& r);
  void DamageAll() { Damaged(area_); }
  // Commits what changed, unless the last commit is not yet shown.
  void Present();

  Output* On() const { return output_; }
  const Rect& Area() const { return area_; }
  wl_surface* Surface() const { return surface_; }
  bool Closed() const { return closed_; }
  // The compositor gave it another size than the one it shows.
  bool Resized() const { return resized_; }
  // The source's point under a point of the surface.
  POINT ToSource(wl_fixed_t x, wl_fixed_t y) const;

 private:
  void Configure(uint32_t serial, uint32_t width, uint32_t height);
  void MakeWindow(int32_t boxWidth, int32_t boxHeight);

  Connection* w_;
  Output* output_;
  Bitmap* source_;
  Rect area_;
  wl_surface* surface_ = nullptr;
  zwlr_layer_surface_v1* layer_ = nullptr;  // the overlay, or
  xdg_surface* xdgSurface_ = nullptr;       // a full-screen window
  xdg_toplevel* toplevel_ = nullptr;
  int32_t toplevelWidth_ = 0;  // what its last configure asked for
  int32_t toplevelHeight_ = 0;
  bool toplevelFullscreen_ = false;  // and whether it was full screen
  bool fullscreen_ = false;          // the window is full screen on its output
  int refullscreened_ = 0;           // times it was asked back onto it
  wp_viewport* viewport_ = nullptr;
  zwp_keyboard_shortcuts_inhibitor_v1* inhibitor_ = nullptr;
  wl_callback* frame_ = nullptr;  // the compositor has not yet shown the last commit
  bool shown_ = false;            // a first frame was
  uint64_t frameAskedNs_ = 0;     // when that commit went
  int32_t width_ = 0;             // logical, as configured
  int32_t height_ = 0;
  bool configured_ = false;
  bool closed_ = false;
  bool resized_ = false;
  std::array<std::unique_ptr<ShmBuffer>, 2> buffers_;
  DamageList damage_;  // since the last commit, in the source's pixels
};

// The saver's window: one surface on each output of the screen, each
// showing its region of one framebuffer.
struct SaverWindow : public RealWindow {
  Connection* w = nullptr;
  std::unique_ptr<Bitmap> framebuffer;
  std::vector<std::unique_ptr<OutputSurface>> parts;

  Canvas Pixels() override;
  Rect Clip() override { return Rect{0, 0, width, height}; }
  void Damaged(const Rect& r) override;
  void DamagedFirst(const Rect& r) override;
  // Makes the framebuffer and the surfaces over every output of the
  // screen, and asks for their sizes, showing nothing yet; false when they
  // cannot be had.
  bool Prepare();
  // Prepares, if that is not done, and maps the surfaces, each taking the
  // screen's copy of its output as its first buffer where the screen kept
  // one; false when they cannot be had.
  bool Map(ScreenSource* screen);
  void Unmap();
  // Commits what changed on each output whose last commit is shown.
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
  // The saver's messages go to hwnd, from the pointer on the surfaces the
  // connection maps (Connection::ToScreen).
  void Attach(HWND hwnd);
  // Lets the surfaces go; the real pointer is put where the saver's is,
  // unless `placePointer` is false (it then stays where it is).
  void Detach(bool placePointer = true);
  HWND Target() const { return hwnd_; }
  WPARAM CharacterOf(LPARAM lParam) const;
  // The MK_ flags of the buttons, Shift and Ctrl held now.
  WPARAM Flags() const;
  // Whether the keyboard came to the saver from another client's surface
  // that held it while the saver showed, since last asked: that client
  // took the user's key (see OnKeyboardEnter).
  bool KeyboardCameBack();
  // A frame of one of the saver's surfaces is shown, `first` its first;
  // `ms` the compositor's time of it (the frame callback's).
  void OnFrameShown(uint32_t ms, bool first);

  // Listener entry points.
  void OnCapabilities(uint32_t caps);
  void OnKeyboardEnter();
  void OnKeyboardLeave();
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
  // Lets the lock go, the real pointer put where the saver's is when
  // `placePointer`.
  void Unlock(bool placePointer = true);
  void StopLooking();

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
  HWND hwnd_ = 0;
  uint32_t enterSerial_ = 0;
  bool inside_ = false;
  // The keyboard's focus is on a surface of the saver's; another client's
  // held it while the saver showed; it came back from there.
  bool focused_ = false;
  bool elsewhere_ = false;
  bool cameBack_ = false;
  wl_callback* look_ = nullptr;  // the round trip after a leave
  wl_surface* entered_ = nullptr;
  wl_surface* lockedOn_ = nullptr;
  // Over full-screen windows the lock waits for the hand's motion until the
  // compositor has shown a frame half a second (its clock) after the last
  // of them was first shown: a lock taken while Mutter still grows a window
  // onto the screen moves the pointer, which Mutter counts as input and so
  // sets the session's idle time back; a frame drawn after that time shows
  // the windows grown, however late a loaded machine draws it. Over the
  // overlay the lock is taken as the pointer enters.
  bool growing_ = false;  // a first frame was shown; grownMs_ holds
  bool grown_ = false;
  uint32_t grownMs_ = 0;
  // Where the pointer was last seen on the screen, and what is left of the
  // hand's motion below a whole pixel.
  POINT last_{0, 0};
  double restX_ = 0;
  double restY_ = 0;
  WPARAM buttons_ = 0;
  std::array<uint8_t, 256> characterOfKeycode_{};
};

}  // namespace bf::wayland
