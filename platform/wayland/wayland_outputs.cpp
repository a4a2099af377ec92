// The outputs as one screen: their descriptions, and the surfaces that show
// the saver's framebuffer on each (the copy of the screen taken from each is
// wayland_screen_copy.cpp's).
#include <algorithm>
#include <cmath>
#include <cstring>

#include <pixman.h>

#include "wayland_internal.h"

namespace bf::wayland {

// --- the outputs ---

OutputPlace Output::Place() const {
  OutputPlace p;
  UprightSize(transform, modeWidth, modeHeight, &p.pixelWidth, &p.pixelHeight);
  p.x = x;
  p.y = y;
  if (hasLogical) {
    p.width = logicalWidth;
    p.height = logicalHeight;
  } else {
    p.width = p.pixelWidth / std::max(1, scale);
    p.height = p.pixelHeight / std::max(1, scale);
  }
  return p;
}

Output::~Output() {
  if (xdg != nullptr) {
    zxdg_output_v1_destroy(xdg);
  }
  if (output != nullptr) {
    if (wl_output_get_version(output) >= WL_OUTPUT_RELEASE_SINCE_VERSION) {
      wl_output_release(output);
    } else {
      wl_output_destroy(output);
    }
  }
}

void Connection::Describe(Output& o) {
  if (xdgOutputs == nullptr || o.xdg != nullptr) {
    return;
  }
  static const zxdg_output_v1_listener kXdg = {
      [](void* data, zxdg_output_v1*, int32_t x, int32_t y) {
        auto* o = static_cast<Output*>(data);
        o->x = x;
        o->y = y;
      },
      [](void* data, zxdg_output_v1*, int32_t width, int32_t height) {
        auto* o = static_cast<Output*>(data);
        o->logicalWidth = width;
        o->logicalHeight = height;
        o->hasLogical = width > 0 && height > 0;
      },
      [](void*, zxdg_output_v1*) {},
      [](void* data, zxdg_output_v1*, const char* name) {
        static_cast<Output*>(data)->connector = name;
      },
      [](void*, zxdg_output_v1*, const char*) {},
  };
  o.xdg = zxdg_output_manager_v1_get_xdg_output(xdgOutputs, o.output);
  zxdg_output_v1_add_listener(o.xdg, &kXdg, &o);
}

Output* Connection::FirstOutput() {
  for (auto& o : outputs) {
    if (!o->gone && o->modeWidth > 0) {
      return o.get();
    }
  }
  return nullptr;
}

bool Connection::ToScreen(wl_surface* surface, wl_fixed_t x, wl_fixed_t y, POINT* point) const {
  for (const OutputSurface* s : surfaces) {
    if (s->Surface() != surface || surface == nullptr) {
      continue;
    }
    if (std::find(screenOutputs.begin(), screenOutputs.end(), s->On()) != screenOutputs.end()) {
      *point = s->ToSource(x, y);
    } else {
      // An output that is no part of the screen: where it lies beside it,
      // held at its edge.
      const auto held = [](int32_t v, int32_t size) {
        return static_cast<int16_t>(std::clamp(v, 0, std::max(0, size - 1)));
      };
      *point = POINT{held(layout.ScreenX(s->On()->x + wl_fixed_to_double(x)), width),
                     held(layout.ScreenY(s->On()->y + wl_fixed_to_double(y)), height)};
    }
    return true;
  }
  return false;
}

// --- a surface on one output ---

namespace {

// wlroots repaints the bounding box of an output's damage once it is more
// than 20 rectangles as a pixman region cuts it (into bands: two drawings
// side by side on overlapping rows are cut into up to five).
constexpr int kMostRegionRects = 20;
constexpr size_t kRectsWaiting = 48;

// The region of rectangles, for counting its rectangles as the compositor
// will.
class Region {
 public:
  Region() { pixman_region32_init(&region_); }
  ~Region() { pixman_region32_fini(&region_); }
  Region(const Region&) = delete;
  Region& operator=(const Region&) = delete;

  // Adds r if the region stays within `most` rectangles; whether it did.
  bool AddWithin(const Rect& r, int most) {
    pixman_region32_t grown;
    pixman_region32_init(&grown);
    pixman_region32_union_rect(&grown, &region_, r.left, r.top, static_cast<uint32_t>(r.Width()),
                               static_cast<uint32_t>(r.Height()));
    const bool fits = pixman_region32_n_rects(&grown) <= most;
    if (fits) {
      pixman_region32_copy(&region_, &grown);
    }
    pixman_region32_fini(&grown);
    return fits;
  }
  void Add(const Rect& r) {
    pixman_region32_union_rect(&region_, &region_, r.left, r.top, static_cast<uint32_t>(r.Width()),
                               static_cast<uint32_t>(r.Height()));
  }
  // Its rectangles, which do not overlap.
  std::vector<Rect> Rects() const {
    int n = 0;
    const pixman_box32_t* boxes =
        pixman_region32_rectangles(const_cast<pixman_region32_t*>(&region_), &n);
    std::vector<Rect> rects;
    rects.reserve(static_cast<size_t>(n));
    for (int i = 0; i < n; i++) {
      rects.push_back(Rect{boxes[i].x1, boxes[i].y1, boxes[i].x2, boxes[i].y2});
    }
    return rects;
  }

 private:
  pixman_region32_t region_;
};

// Whether the rectangles make a region within `most` rectangles.
bool FitWithin(const std::vector<Rect>& rects, int most) {
  Region region;
  for (const Rect& r : rects) {
    if (!region.AddWithin(r, most)) {
      return false;
    }
  }
  return true;
}

}  // namespace

OutputSurface::~OutputSurface() {
  std::erase(w_->surfaces, this);
  if (frame_ != nullptr) {
    wl_callback_destroy(frame_);
  }
  if (viewport_ != nullptr) {
    wp_viewport_destroy(viewport_);
  }
  if (inhibitor_ != nullptr) {
    zwp_keyboard_shortcuts_inhibitor_v1_destroy(inhibitor_);
  }
  if (layer_ != nullptr) {
    zwlr_layer_surface_v1_destroy(layer_);
  }
  if (toplevel_ != nullptr) {
    xdg_toplevel_destroy(toplevel_);
  }
  if (xdgSurface_ != nullptr) {
    xdg_surface_destroy(xdgSurface_);
  }
  if (surface_ != nullptr) {
    wl_surface_destroy(surface_);
  }
}

void OutputSurface::Configure(uint32_t serial, uint32_t width, uint32_t height) {
  if (layer_ != nullptr) {
    zwlr_layer_surface_v1_ack_configure(layer_, serial);
  } else {
    xdg_surface_ack_configure(xdgSurface_, serial);
  }
  const int32_t w = width > 0 ? static_cast<int32_t>(width) : area_.Width();
  const int32_t h = height > 0 ? static_cast<int32_t>(height) : area_.Height();
  if (configured_ && (w != width_ || h != height_) && fullscreen_ &&
      output_->Place().width == width_ && output_->Place().height == height_) {
    // A full-screen window put on another output while its own keeps its
    // shape (Mutter lays the outputs out anew when one is plugged in, and
    // moves windows with it): asked back onto its own, out of full screen
    // and into it there (Mutter leaves a window that is full screen where
    // it is), a few times at most; what it is given on the way is passed
    // over.
    constexpr int kMostAsks = 5;
    if (toplevelFullscreen_ && refullscreened_ < kMostAsks) {
      refullscreened_++;
      xdg_toplevel_unset_fullscreen(toplevel_);
      xdg_toplevel_set_fullscreen(toplevel_, output_->output);
      return;
    }
    if (!toplevelFullscreen_ && refullscreened_ > 0) {
      return;
    }
  }
  if (toplevelFullscreen_ && w == width_ && h == height_) {
    refullscreened_ = 0;  // on its own output
  }
  // Every pixel it shows is opaque: a compositor that knows it draws
  // nothing under it.
  wl_region* opaque = wl_compositor_create_region(w_->compositor);
  wl_region_add(opaque, 0, 0, w, h);
  wl_surface_set_opaque_region(surface_, opaque);
  wl_region_destroy(opaque);
  if (configured_ && (w != width_ || h != height_)) {
    // The output changed under it: what it shows is stretched over the new
    // size at once, so that no strip of the desktop shows while the
    // display decides what to do.
    resized_ = true;
    if (viewport_ == nullptr && w_->viewporter != nullptr) {
      viewport_ = wp_viewporter_get_viewport(w_->viewporter, surface_);
    }
    if (viewport_ != nullptr) {
      wl_surface_set_buffer_scale(surface_, 1);
      wp_viewport_set_destination(viewport_, w, h);
      wl_surface_commit(surface_);
    }
  }
  width_ = w;
  height_ = h;
  configured_ = true;
}

void OutputSurface::Begin(int32_t boxWidth, int32_t boxHeight) {
  static const zwlr_layer_surface_v1_listener kLayer = {
      [](void* data, zwlr_layer_surface_v1*, uint32_t serial, uint32_t width, uint32_t height) {
        static_cast<OutputSurface*>(data)->Configure(serial, width, height);
      },
      [](void* data, zwlr_layer_surface_v1*) { static_cast<OutputSurface*>(data)->closed_ = true; },
  };
  if (surface_ != nullptr || area_.Empty()) {
    return;
  }
  surface_ = wl_compositor_create_surface(w_->compositor);
  if (w_->layerShell != nullptr) {
    layer_ = zwlr_layer_shell_v1_get_layer_surface(w_->layerShell, surface_, output_->output,
                                                   ZWLR_LAYER_SHELL_V1_LAYER_OVERLAY, "bubblefish");
    zwlr_layer_surface_v1_add_listener(layer_, &kLayer, this);
    if (boxWidth > 0) {
      zwlr_layer_surface_v1_set_size(layer_, static_cast<uint32_t>(boxWidth),
                                     static_cast<uint32_t>(boxHeight));
    } else {
      zwlr_layer_surface_v1_set_anchor(
          layer_, ZWLR_LAYER_SURFACE_V1_ANCHOR_TOP | ZWLR_LAYER_SURFACE_V1_ANCHOR_BOTTOM |
                      ZWLR_LAYER_SURFACE_V1_ANCHOR_LEFT | ZWLR_LAYER_SURFACE_V1_ANCHOR_RIGHT);
      zwlr_layer_surface_v1_set_size(layer_, 0, 0);
    }
    zwlr_layer_surface_v1_set_exclusive_zone(layer_, -1);
    zwlr_layer_surface_v1_set_keyboard_interactivity(layer_, 1);
    if (w_->shortcutsInhibitor != nullptr) {
      inhibitor_ = zwp_keyboard_shortcuts_inhibit_manager_v1_inhibit_shortcuts(
          w_->shortcutsInhibitor, surface_, w_->seat);
    }
  } else {
    MakeWindow(boxWidth, boxHeight);
  }
  // With no buffer yet: the compositor answers with the size, and shows
  // nothing.
  wl_surface_commit(surface_);
}

bool OutputSurface::Map(int32_t boxWidth, int32_t boxHeight, std::unique_ptr<ShmBuffer> first) {
  Begin(boxWidth, boxHeight);
  if (surface_ == nullptr) {
    return false;
  }
  while (!configured_ && !closed_) {
    if (wl_display_dispatch(w_->display) < 0) {
      return false;
    }
  }
  if (closed_) {
    return false;
  }
  const int32_t bw = area_.Width(), bh = area_.Height();
  // The buffer is the area's pixels; the compositor shows it at the
  // surface's logical size, which on a scaled output is its real pixels.
  if (bw != width_ || bh != height_) {
    if (w_->viewporter != nullptr) {
      viewport_ = wp_viewporter_get_viewport(w_->viewporter, surface_);
      wp_viewport_set_destination(viewport_, width_, height_);
    } else if (bw % width_ == 0 && bw / width_ == bh / height_ && bh % height_ == 0) {
      wl_surface_set_buffer_scale(surface_, bw / width_);
    }
  }
  // The screen's copy, of this size, is the first buffer: its memory is
  // touched already, and the first commit writes its pixels over it.
  if (first && first->width == bw && first->height == bh &&
      first->Reformat(w_->shm, WL_SHM_FORMAT_XRGB8888)) {
    buffers_[0] = std::move(first);
  }
  for (auto& b : buffers_) {
    if (!b) {
      b = ShmBuffer::Create(w_->shm, bw, bh, 4 * bw, WL_SHM_FORMAT_XRGB8888);
    }
    if (!b) {
      return false;
    }
    b->stale.Add(Rect{0, 0, bw, bh});
  }
  damage_.Clear();
  damage_.Add(area_);
  w_->surfaces.push_back(this);
  return true;
}

// A window where the compositor has no layer shell: full screen on its
// output, over every panel, or a box of its own size. The compositor's
// configure gives the size; a size of 0 leaves it to the window.
void OutputSurface::MakeWindow(int32_t boxWidth, int32_t boxHeight) {
  static const xdg_surface_listener kXdgSurface = {
      [](void* data, xdg_surface*, uint32_t serial) {
        auto* s = static_cast<OutputSurface*>(data);
        s->Configure(serial, static_cast<uint32_t>(s->toplevelWidth_),
                     static_cast<uint32_t>(s->toplevelHeight_));
      },
  };
  static const xdg_toplevel_listener kToplevel = {
      [](void* data, xdg_toplevel*, int32_t width, int32_t height, wl_array* states) {
        auto* s = static_cast<OutputSurface*>(data);
        s->toplevelWidth_ = std::max(0, width);
        s->toplevelHeight_ = std::max(0, height);
        s->toplevelFullscreen_ = false;
        const auto* state = static_cast<const uint32_t*>(states->data);
        for (size_t i = 0; i < states->size / sizeof(uint32_t); i++) {
          s->toplevelFullscreen_ =
              s->toplevelFullscreen_ || state[i] == XDG_TOPLEVEL_STATE_FULLSCREEN;
        }
      },
      [](void* data, xdg_toplevel*) { static_cast<OutputSurface*>(data)->closed_ = true; },
      nullptr,
      nullptr,
  };
  xdgSurface_ = xdg_wm_base_get_xdg_surface(w_->wmBase, surface_);
  xdg_surface_add_listener(xdgSurface_, &kXdgSurface, this);
  toplevel_ = xdg_surface_get_toplevel(xdgSurface_);
  xdg_toplevel_add_listener(toplevel_, &kToplevel, this);
  xdg_toplevel_set_title(toplevel_, "bubblefish");
  xdg_toplevel_set_app_id(toplevel_, "bubblefish");
  if (boxWidth > 0) {
    xdg_toplevel_set_min_size(toplevel_, boxWidth, boxHeight);
    xdg_toplevel_set_max_size(toplevel_, boxWidth, boxHeight);
  } else {
    xdg_toplevel_set_fullscreen(toplevel_, output_->output);
    fullscreen_ = true;
  }
}

void OutputSurface::Damaged(const Rect& r) {
  damage_.Add(r.Intersect(area_));
}

void OutputSurface::DamagedFirst(const Rect& r) {
  damage_.AddFirst(r.Intersect(area_));
}

POINT OutputSurface::ToSource(wl_fixed_t x, wl_fixed_t y) const {
  // Surface units to the area's pixels; a hair added so that a position
  // the compositor rounded to 1/256 falls in the pixel it was sent for.
  const double sx = wl_fixed_to_double(x) * area_.Width() / std::max(1, width_);
  const double sy = wl_fixed_to_double(y) * area_.Height() / std::max(1, height_);
  const auto at = [](double v, int32_t from, int32_t size) {
    return static_cast<int16_t>(
        std::clamp(from + static_cast<int32_t>(std::floor(v + 1.0 / 64)), from, from + size - 1));
  };
  return POINT{at(sx, area_.left, area_.Width()), at(sy, area_.top, area_.Height())};
}

void OutputSurface::Present() {
  // A compositor that has not shown the last commit within a quarter of a
  // second is not drawing this output now (or lost the callback): the next
  // commit goes anyway, so that what changed is never held back for good.
  if (frame_ != nullptr && MonotonicNs() - frameAskedNs_ > 250000000ull) {
    wl_callback_destroy(frame_);
    frame_ = nullptr;
  }
  if (surface_ == nullptr || frame_ != nullptr || damage_.Empty() || closed_) {
    return;
  }
  ShmBuffer* b = !buffers_[0]->busy   ? buffers_[0].get()
                 : !buffers_[1]->busy ? buffers_[1].get()
                                      : nullptr;
  if (b == nullptr) {
    return;  // both still held: the next frame takes it
  }
  // What changed, in the buffer's pixels, all in this one commit: the
  // saver's frame goes whole, and the surface is committed at most once a
  // frame. Merged down, the closest first, until its region is within what
  // the compositor repaints as it is.
  // The buffers take only the pixels that changed, not all that the merged
  // boxes cover (the compositor repaints those as they were).
  const auto inBuffer = [this](const Rect& r) {
    return Rect{r.left - area_.left, r.top - area_.top, r.right - area_.left, r.bottom - area_.top};
  };
  for (const Rect& r : damage_.Rects()) {
    for (auto& other : buffers_) {
      other->stale.Add(inBuffer(r));
    }
  }
  damage_.MergeDownTo(kRectsWaiting);
  for (size_t most = damage_.Rects().size();
       most > 1 && !FitWithin(damage_.Rects(), kMostRegionRects); most--) {
    damage_.MergeDownTo(most - 1);
  }
  std::vector<Rect> changed = damage_.Take(damage_.Rects().size());
  for (Rect& r : changed) {
    r = inBuffer(r);
  }
  // The buffer is brought up to date where it differs from the picture:
  // what the other buffer took at its commit and what changed since, each
  // pixel once however they overlap.
  Region staleRegion;
  for (const Rect& r : b->stale.Rects()) {
    staleRegion.Add(r);
  }
  const int32_t stride = source_->Width();
  // The rows of a rectangle lie a screen's width apart, each a cache miss
  // of its own on both sides: the rows a few ahead are asked for first.
  const auto from = [&](const Rect& r, int32_t y) {
    return source_->Pixels() + static_cast<size_t>(y + area_.top) * stride + area_.left + r.left;
  };
  constexpr int32_t kAhead = 8;
  for (const Rect& r : staleRegion.Rects()) {
    const size_t bytes = sizeof(uint32_t) * static_cast<size_t>(r.Width());
    for (int32_t y = r.top; y < r.bottom; y++) {
      if (y + kAhead < r.bottom) {
        for (size_t line = 0; line < bytes; line += 64) {
          __builtin_prefetch(reinterpret_cast<const char*>(from(r, y + kAhead)) + line, 0);
          __builtin_prefetch(reinterpret_cast<char*>(b->Row(y + kAhead) + r.left) + line, 1);
        }
      }
      std::memcpy(b->Row(y) + r.left, from(r, y), bytes);
    }
  }
  b->stale.Clear();
  wl_surface_attach(surface_, b->buffer, 0, 0);
  for (const Rect& r : changed) {
    wl_surface_damage_buffer(surface_, r.left, r.top, r.Width(), r.Height());
  }
  static const wl_callback_listener kFrame = {[](void* data, wl_callback* cb, uint32_t ms) {
    wl_callback_destroy(cb);
    auto* surface = static_cast<OutputSurface*>(data);
    surface->frame_ = nullptr;
    const bool first = !surface->shown_;
    surface->shown_ = true;
    if (surface->w_->input != nullptr) {
      surface->w_->input->OnFrameShown(ms, first);
    }
  }};
  frame_ = wl_surface_frame(surface_);
  wl_callback_add_listener(frame_, &kFrame, this);
  frameAskedNs_ = MonotonicNs();
  b->busy = true;
  wl_surface_commit(surface_);
}

// --- the saver's window ---

Canvas SaverWindow::Pixels() {
  return framebuffer ? framebuffer->View() : Canvas{};
}

void SaverWindow::Damaged(const Rect& r) {
  for (auto& part : parts) {
    part->Damaged(r);
  }
}

void SaverWindow::DamagedFirst(const Rect& r) {
  for (auto& part : parts) {
    part->DamagedFirst(r);
  }
}

bool SaverWindow::Prepare() {
  if (!parts.empty()) {
    return true;
  }
  width = w->width;
  height = w->height;
  if (!framebuffer || framebuffer->Width() != width || framebuffer->Height() != height) {
    framebuffer = Bitmap::Create(width, height, 0);
    if (!framebuffer) {
      return false;
    }
  }
  for (size_t i = 0; i < w->screenOutputs.size(); i++) {
    Output* o = w->screenOutputs[i];
    if (o->gone) {
      continue;
    }
    parts.push_back(std::make_unique<OutputSurface>(w, o, framebuffer.get(), w->layout.regions[i]));
    parts.back()->Begin();
  }
  return true;
}

bool SaverWindow::Map(ScreenSource* screen) {
  if (!Prepare()) {
    return false;
  }
  // An output gone since is left out.
  std::erase_if(parts, [](const auto& part) { return part->On()->gone; });
  for (auto& part : parts) {
    if (!part->Map(0, 0, screen != nullptr ? screen->TakeCopy(part->On()) : nullptr)) {
      return false;
    }
  }
  mapped = !parts.empty();
  return mapped;
}

void SaverWindow::Unmap() {
  parts.clear();
  mapped = false;
}

void SaverWindow::Present() {
  if (!mapped) {
    return;
  }
  for (auto& part : parts) {
    part->Present();
  }
}

SaverWindow::~SaverWindow() {
  Unmap();
}

}  // namespace bf::wayland
