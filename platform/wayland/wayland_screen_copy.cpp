// The copy of the screen: each output's pixels as the compositor shows
// them (the wlroots screen copy, or a desktop's own service), turned
// upright and put in the output's region of the saver's screen.
#include <sys/mman.h>

#include <algorithm>
#include <cstring>

#include "wayland_internal.h"

namespace bf::wayland {

namespace {

struct Copy {
  uint32_t format = 0;
  int32_t width = 0;
  int32_t height = 0;
  int32_t stride = 0;
  bool offered = false;
  bool yInvert = false;
  bool done = false;
  bool failed = false;
};

// The copy made the screen's picture where it lies: rows top down, no top
// byte.
void MakeUpright(ShmBuffer& b, bool yInvert) {
  const auto clear = [&b](uint32_t* row) {
    for (int32_t x = 0; x < b.width; x++) {
      row[x] &= 0x00FFFFFFu;
    }
  };
  if (!yInvert) {
    for (int32_t y = 0; y < b.height; y++) {
      clear(b.Row(y));
    }
    return;
  }
  for (int32_t y = 0, z = b.height - 1; y <= z; y++, z--) {
    uint32_t* top = b.Row(y);
    uint32_t* bottom = b.Row(z);
    if (y != z) {
      std::swap_ranges(top, top + b.width, bottom);
      clear(bottom);
    }
    clear(top);
  }
}

}  // namespace

Connection::OutputCopy Connection::CopyOutput(const Output& of,
                                              const std::function<void()>& whileCopying) {
  static const zwlr_screencopy_frame_v1_listener kFrame = {
      [](void* data, zwlr_screencopy_frame_v1*, uint32_t format, uint32_t width, uint32_t height,
         uint32_t stride) {
        auto* c = static_cast<Copy*>(data);
        if (format == WL_SHM_FORMAT_XRGB8888 || format == WL_SHM_FORMAT_ARGB8888) {
          c->format = format;
          c->width = static_cast<int32_t>(width);
          c->height = static_cast<int32_t>(height);
          c->stride = static_cast<int32_t>(stride);
          c->offered = true;
        }
      },
      [](void* data, zwlr_screencopy_frame_v1*, uint32_t flags) {
        static_cast<Copy*>(data)->yInvert = (flags & ZWLR_SCREENCOPY_FRAME_V1_FLAGS_Y_INVERT) != 0;
      },
      [](void* data, zwlr_screencopy_frame_v1*, uint32_t, uint32_t, uint32_t) {
        static_cast<Copy*>(data)->done = true;
      },
      [](void* data, zwlr_screencopy_frame_v1*) { static_cast<Copy*>(data)->failed = true; },
      nullptr,
      nullptr,
      nullptr,
  };
  Copy copy;
  zwlr_screencopy_frame_v1* frame =
      zwlr_screencopy_manager_v1_capture_output(screencopy, 0, of.output);
  zwlr_screencopy_frame_v1_add_listener(frame, &kFrame, &copy);
  OutputCopy result;
  if (!Roundtrip() || !copy.offered || copy.stride % 4 != 0) {
    zwlr_screencopy_frame_v1_destroy(frame);
    return result;
  }
  result.buffer = ShmBuffer::Create(shm, copy.width, copy.height, copy.stride, copy.format);
  if (!result.buffer) {
    zwlr_screencopy_frame_v1_destroy(frame);
    return result;
  }
  zwlr_screencopy_frame_v1_copy(frame, result.buffer->buffer);
  wl_display_flush(display);
  // The compositor copies at its output's next frame: what needs no copy
  // is done meanwhile.
  if (whileCopying) {
    whileCopying();
  }
  while (!copy.done && !copy.failed) {
    if (wl_display_dispatch(display) < 0) {
      break;
    }
  }
  zwlr_screencopy_frame_v1_destroy(frame);
  if (!copy.done) {
    result.buffer.reset();
    return result;
  }
  // The copy's pages, which the compositor wrote, are mapped all at once
  // (where the system can), not a fault at a time as its pixels are read.
  madvise(result.buffer->data, result.buffer->size, MADV_POPULATE_WRITE);
  result.yInvert = copy.yInvert;
  return result;
}

std::unique_ptr<Bitmap> Connection::Snapshot(const Output& of,
                                             const std::function<void()>& whileCopying) {
  if (screencopy == nullptr) {
    if (whileCopying) {
      whileCopying();
    }
    return copier ? copier->Copy(of) : nullptr;
  }
  OutputCopy copy = CopyOutput(of, whileCopying);
  if (!copy.buffer) {
    return nullptr;
  }
  // The copy is the output's own buffer: turned upright by its transform.
  ShmBuffer& b = *copy.buffer;
  int32_t width = 0, height = 0;
  UprightSize(of.transform, b.width, b.height, &width, &height);
  auto upright = Bitmap::Create(width, height, 0);
  if (!upright) {
    return nullptr;
  }
  for (int32_t v = 0; v < height; v++) {
    uint32_t* to = upright->Pixels() + static_cast<size_t>(v) * width;
    if (of.transform == WL_OUTPUT_TRANSFORM_NORMAL) {
      const uint32_t* from = b.Row(copy.yInvert ? b.height - 1 - v : v);
      for (int32_t u = 0; u < width; u++) {
        to[u] = from[u] & 0x00FFFFFFu;
      }
      continue;
    }
    for (int32_t u = 0; u < width; u++) {
      int32_t bx = 0, by = 0;
      BufferPoint(of.transform, u, v, b.width, b.height, &bx, &by);
      to[u] = b.Row(copy.yInvert ? b.height - 1 - by : by)[bx] & 0x00FFFFFFu;
    }
  }
  return upright;
}

Canvas ScreenSource::Pixels() {
  before_ = std::move(last_);
  last_ = Picture{};
  // What runs while the compositor copies runs once a read.
  std::function<void()> meanwhile = [this, ran = false]() mutable {
    if (!ran && whileCopying_) {
      ran = true;
      whileCopying_();
    }
  };
  const Rect whole{0, 0, w_->width, w_->height};
  // One output over the whole screen at its own pixels, upright as the
  // compositor gives it: its copy is the picture, its top bytes cleared in
  // place.
  if (w_->screenOutputs.size() == 1 && w_->screencopy != nullptr) {
    const Output* o = w_->screenOutputs[0];
    const Rect& r = w_->layout.regions[0];
    if (!o->gone && r.left == 0 && r.top == 0 && r.right == whole.right &&
        r.bottom == whole.bottom && o->transform == WL_OUTPUT_TRANSFORM_NORMAL) {
      Connection::OutputCopy copy = w_->CopyOutput(*o, meanwhile);
      if (copy.buffer && copy.buffer->width == whole.right && copy.buffer->height == whole.bottom) {
        MakeUpright(*copy.buffer, copy.yInvert);
        last_.kept = std::move(copy.buffer);
        last_.keptOf = o;
        ShmBuffer& b = *last_.kept;
        return Canvas{reinterpret_cast<uint32_t*>(b.data), b.width, b.height, b.stride / 4};
      }
      // Of another shape after all: the general way, from a copy of its own.
    }
  }
  last_.copy = Bitmap::Create(w_->width, w_->height, 0);
  Bitmap* copy = last_.copy.get();
  if (copy == nullptr) {
    return Canvas{};
  }
  for (size_t i = 0; i < w_->screenOutputs.size(); i++) {
    const Output* o = w_->screenOutputs[i];
    const Rect& r = w_->layout.regions[i];
    if (o->gone || r.Empty()) {
      continue;
    }
    auto shot = w_->Snapshot(*o, meanwhile);
    if (!shot) {
      continue;
    }
    // Its real pixels one for one where the region has them; nearest pixel
    // where the screen has fewer (a layout past 32767) or more (a less dense
    // output beside a denser one).
    const bool oneForOne = shot->Width() == r.Width() && shot->Height() == r.Height();
    for (int32_t y = r.top; y < r.bottom; y++) {
      const int32_t sy =
          static_cast<int32_t>(static_cast<int64_t>(y - r.top) * shot->Height() / r.Height());
      uint32_t* to = copy->Pixels() + static_cast<size_t>(y) * w_->width;
      if (oneForOne) {
        std::memcpy(to + r.left, shot->Pixels() + static_cast<size_t>(sy) * shot->Width(),
                    sizeof(uint32_t) * static_cast<size_t>(r.Width()));
        continue;
      }
      for (int32_t x = r.left; x < r.right; x++) {
        const int32_t sx =
            static_cast<int32_t>(static_cast<int64_t>(x - r.left) * shot->Width() / r.Width());
        to[x] = shot->At(sx, sy);
      }
    }
  }
  meanwhile();  // where no output was copied, it runs now
  return copy->View();
}

std::unique_ptr<ShmBuffer> ScreenSource::TakeCopy(const Output* of) {
  if (!last_.kept || last_.keptOf != of) {
    return nullptr;
  }
  last_.keptOf = nullptr;
  return std::move(last_.kept);
}

void ScreenSource::Release() {
  last_ = Picture{};
  before_ = Picture{};
}

}  // namespace bf::wayland
