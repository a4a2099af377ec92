#include "wayland_display.h"

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/system/ending_signals.h"
#include "wayland_internal.h"

namespace bf {
namespace {

// What the saver's tint leaves of each pixel: its brush ANDed with the screen.
constexpr uint32_t kTint = 0x9B9BFF;

}  // namespace

// --- the saver's surface ---

namespace wayland {

Canvas SaverWindow::Pixels() {
  return framebuffer ? framebuffer->View() : Canvas{};
}

void SaverWindow::Damaged(const Rect& r) {
  const Rect clipped = r.Intersect(Rect{0, 0, width, height});
  if (clipped.Width() <= 0 || clipped.Height() <= 0) {
    return;
  }
  // Many small rectangles are sent as their bounding box.
  if (damage.size() >= 64) {
    Rect all = clipped;
    for (const Rect& d : damage) {
      all = Rect{std::min(all.left, d.left), std::min(all.top, d.top), std::max(all.right, d.right),
                 std::max(all.bottom, d.bottom)};
    }
    damage.assign(1, all);
    return;
  }
  damage.push_back(clipped);
}

bool SaverWindow::Map(int32_t boxWidth, int32_t boxHeight, wl_output* on) {
  static const zwlr_layer_surface_v1_listener kLayer = {
      [](void* data, zwlr_layer_surface_v1* layer, uint32_t serial, uint32_t width,
         uint32_t height) {
        auto* s = static_cast<SaverWindow*>(data);
        zwlr_layer_surface_v1_ack_configure(layer, serial);
        if (!s->configured) {
          s->width = width > 0 ? static_cast<int32_t>(width) : s->w->width;
          s->height = height > 0 ? static_cast<int32_t>(height) : s->w->height;
          s->configured = true;
        }
      },
      [](void* data, zwlr_layer_surface_v1*) { static_cast<SaverWindow*>(data)->closed = true; },
  };
  surface = wl_compositor_create_surface(w->compositor);
  layer =
      zwlr_layer_shell_v1_get_layer_surface(w->layerShell, surface, on != nullptr ? on : w->output,
                                            ZWLR_LAYER_SHELL_V1_LAYER_OVERLAY, "bubblefish");
  zwlr_layer_surface_v1_add_listener(layer, &kLayer, this);
  if (boxWidth > 0) {
    zwlr_layer_surface_v1_set_size(layer, static_cast<uint32_t>(boxWidth),
                                   static_cast<uint32_t>(boxHeight));
  } else {
    zwlr_layer_surface_v1_set_anchor(
        layer, ZWLR_LAYER_SURFACE_V1_ANCHOR_TOP | ZWLR_LAYER_SURFACE_V1_ANCHOR_BOTTOM |
                   ZWLR_LAYER_SURFACE_V1_ANCHOR_LEFT | ZWLR_LAYER_SURFACE_V1_ANCHOR_RIGHT);
    zwlr_layer_surface_v1_set_size(layer, 0, 0);
  }
  zwlr_layer_surface_v1_set_exclusive_zone(layer, -1);
  zwlr_layer_surface_v1_set_keyboard_interactivity(layer, 1);
  wl_surface_commit(surface);
  while (!configured && !closed) {
    if (wl_display_dispatch(w->display) < 0) {
      return false;
    }
  }
  if (closed) {
    return false;
  }
  width = std::min(width, kLargestSide);
  height = std::min(height, kLargestSide);
  if (!framebuffer || framebuffer->Width() != width || framebuffer->Height() != height) {
    framebuffer = Bitmap::Create(width, height, 0);
    for (auto& b : buffers) {
      b = ShmBuffer::Create(w->shm, width, height, 4 * width, WL_SHM_FORMAT_XRGB8888);
    }
    if (!framebuffer || !buffers[0] || !buffers[1]) {
      return false;
    }
  }
  for (auto& b : buffers) {
    b->stale.assign(1, Rect{0, 0, width, height});
  }
  damage.assign(1, Rect{0, 0, width, height});
  mapped = true;
  return true;
}

void SaverWindow::Unmap() {
  if (frame != nullptr) {
    wl_callback_destroy(frame);
    frame = nullptr;
  }
  if (layer != nullptr) {
    zwlr_layer_surface_v1_destroy(layer);
    layer = nullptr;
  }
  if (surface != nullptr) {
    wl_surface_destroy(surface);
    surface = nullptr;
  }
  configured = false;
  closed = false;
  mapped = false;
}

void SaverWindow::Present() {
  if (!mapped || frame != nullptr || damage.empty()) {
    return;
  }
  ShmBuffer* b = !buffers[0]->busy   ? buffers[0].get()
                 : !buffers[1]->busy ? buffers[1].get()
                                     : nullptr;
  if (b == nullptr) {
    return;  // both still held: the next frame takes it
  }
  for (auto& other : buffers) {
    if (other.get() != b) {
      other->stale.insert(other->stale.end(), damage.begin(), damage.end());
    }
  }
  b->stale.insert(b->stale.end(), damage.begin(), damage.end());
  for (const Rect& r : b->stale) {
    for (int32_t y = r.top; y < r.bottom; y++) {
      std::memcpy(b->Row(y) + r.left,
                  framebuffer->Pixels() + static_cast<size_t>(y) * width + r.left,
                  sizeof(uint32_t) * static_cast<size_t>(r.Width()));
    }
  }
  b->stale.clear();
  wl_surface_attach(surface, b->buffer, 0, 0);
  for (const Rect& r : damage) {
    wl_surface_damage_buffer(surface, r.left, r.top, r.Width(), r.Height());
  }
  damage.clear();
  static const wl_callback_listener kFrame = {[](void* data, wl_callback* cb, uint32_t) {
    auto* s = static_cast<SaverWindow*>(data);
    wl_callback_destroy(cb);
    s->frame = nullptr;
  }};
  frame = wl_surface_frame(surface);
  wl_callback_add_listener(frame, &kFrame, this);
  b->busy = true;
  wl_surface_commit(surface);
}

SaverWindow::~SaverWindow() {
  Unmap();
}

}  // namespace wayland

// --- the display ---

WaylandDisplay::WaylandDisplay() = default;

WaylandDisplay::~WaylandDisplay() {
  if (input_) {
    input_->Detach();
  }
  for (auto& [hwnd, window] : windows_) {
    gdi_.DetachTarget(window.get());
  }
  windows_.clear();
  covers_.clear();
  input_.reset();
}

// The outputs besides the screen show their own tinted copies, without
// animation, while the saver's window shows.
void WaylandDisplay::CoverOtherOutputs() {
  for (size_t i = 1; i < w_->outputs.size(); i++) {
    const wayland::Output& o = *w_->outputs[i];
    auto copy = Bitmap::Create(std::max(1, o.width), std::max(1, o.height), 0);
    auto cover = std::make_unique<wayland::SaverWindow>();
    cover->w = w_.get();
    if (!copy || !w_->Snapshot(o.output, *copy) || !cover->Map(0, 0, o.output)) {
      continue;
    }
    for (int32_t y = 0; y < std::min(copy->Height(), cover->height); y++) {
      for (int32_t x = 0; x < std::min(copy->Width(), cover->width); x++) {
        cover->framebuffer->Pixels()[static_cast<size_t>(y) * cover->width + x] =
            copy->At(x, y) & kTint;
      }
    }
    cover->Present();
    covers_.push_back(std::move(cover));
  }
  wl_display_flush(w_->display);
}

std::unique_ptr<WaylandDisplay> WaylandDisplay::Open(std::string* error) {
  auto w = wayland::Connection::Open(error);
  if (!w) {
    return nullptr;
  }
  std::unique_ptr<WaylandDisplay> d = std::make_unique<CheckedDisplay<WaylandDisplay>>();
  d->w_ = std::move(w);
  d->screen_ = std::make_unique<wayland::ScreenSource>(d->w_.get());
  // The saver's pointer starts in the middle; its cursors are drawn at the
  // desktop's size.
  d->pointer_.Bound(d->w_->width, d->w_->height,
                    POINT{static_cast<int16_t>(std::min(d->w_->width, kLargestSide) / 2),
                          static_cast<int16_t>(std::min(d->w_->height, kLargestSide) / 2)});
  d->pointer_.SetScale(CursorScaleForSize(d->DesktopCursorSize()));
  d->input_ = std::make_unique<wayland::Input>(*d->w_, d->queue_, d->pointer_);
  d->StartInstance();
  NoteEndingSignals();
  d->w_->Roundtrip();  // the seat's devices
  d->frameStartNs_ = MonotonicNs();
  return d;
}

void WaylandDisplay::RestoreAndExit(int status) {
  StartEnding(status);
  // The desktop is usable again at once: the surface is gone, and with it
  // the keyboard's focus; the pointer is where the fish was.
  input_->Detach();
  for (auto& [hwnd, window] : windows_) {
    window->Unmap();
  }
  covers_.clear();
  wl_display_flush(w_->display);
  _exit(status);
}

void WaylandDisplay::CheckSignal() {
  if (const int signal = EndingSignal()) {
    RestoreAndExit(128 + signal);
  }
  if (wl_display_get_error(w_->display) != 0) {
    std::fprintf(stderr, "bubblefish: the connection to the Wayland compositor was lost\n");
    _exit(255);
  }
}

void WaylandDisplay::Pump(int waitMs) {
  wl_display* d = w_->display;
  while (wl_display_prepare_read(d) != 0) {
    wl_display_dispatch_pending(d);
  }
  wl_display_flush(d);
  pollfd fd{wl_display_get_fd(d), POLLIN, 0};
  if (poll(&fd, 1, waitMs) > 0 && (fd.revents & POLLIN) != 0) {
    wl_display_read_events(d);
  } else {
    wl_display_cancel_read(d);
  }
  wl_display_dispatch_pending(d);
  for (auto& [h, w] : windows_) {
    if (w->closed && w->mapped) {
      RestoreAndExit(0);  // the compositor took the surface away: the run is over
    }
  }
}

void WaylandDisplay::Present() {
  for (auto& [hwnd, window] : windows_) {
    PresentWithCursor(*window, [&] { window->Present(); });
  }
  wl_display_flush(w_->display);
}

// The saver never sleeps: the platform holds each of its frames to 1/fps s,
// here, when it finds the queue empty, waking early for input.
void WaylandDisplay::Pace() {
  Present();
  if (fps_ == 0) {
    Pump(0);
    frameStartNs_ = MonotonicNs();
    return;
  }
  const uint64_t due = frameStartNs_ + 1000000000ull / fps_;
  for (;;) {
    CheckSignal();
    const uint64_t now = MonotonicNs();
    if (queue_.Size() > 0) {
      return;
    }
    if (now >= due) {
      frameStartNs_ = now;
      return;
    }
    Pump(static_cast<int>((due - now + 999999) / 1000000));
    Present();  // a frame callback may have come
  }
}

// --- windows ---

bool WaylandDisplay::Make(wayland::SaverWindow& w, LPCSTR) {
  w.w = w_.get();
  return true;
}

void WaylandDisplay::Hide(HWND hwnd, wayland::SaverWindow& w) {
  if (input_->Target() == hwnd) {
    input_->Detach();
  }
  w.Unmap();
  covers_.clear();
  wl_display_flush(w_->display);
}

bool WaylandDisplay::Show(HWND hwnd, wayland::SaverWindow& w) {
  if (w.mapped) {
    return true;
  }
  if (!w.Map()) {
    w.Unmap();
    return false;
  }
  input_->Attach(w.surface, hwnd);
  if (covers_.empty()) {
    CoverOtherOutputs();
  }
  return true;
}

void WaylandDisplay::TakeDown(HWND hwnd, wayland::SaverWindow& w) {
  if (input_->Target() == hwnd) {
    input_->Detach();
  }
  w.Unmap();
  covers_.clear();
  w_->Roundtrip();  // the desktop shows again before the call returns
}

WPARAM WaylandDisplay::CharacterOf(LPARAM lParam) const {
  return input_->CharacterOf(lParam);
}

// --- the screen ---

DrawTarget* WaylandDisplay::ScreenTarget() {
  return screen_.get();
}

int32_t WaylandDisplay::ScreenWidth() const {
  return w_->width;
}

int32_t WaylandDisplay::ScreenHeight() const {
  return w_->height;
}

}  // namespace bf
