// The screen: the root window read as a source, and the saver's window with
// the framebuffer it is drawn in.
#include <sys/ipc.h>
#include <sys/shm.h>

#include <algorithm>
#include <cstring>

#include "x11_internal.h"

namespace bf::x11 {

bool RootSource::Fetch(const Rect& area, Bitmap& band) {
  XImage* image =
      XGetImage(x_->display, x_->source, area.left, area.top, static_cast<unsigned>(area.Width()),
                static_cast<unsigned>(area.Height()), AllPlanes, ZPixmap);
  if (image == nullptr) {
    return false;
  }
  // The screens taken are 0x00RRGGBB in 32-bit pixels, least byte first:
  // rows come over as they are, less the top byte.
  for (int32_t y = 0; y < area.Height(); y++) {
    uint32_t* out = band.Pixels() + static_cast<size_t>(y) * band.Width();
    if (image->bits_per_pixel == 32) {
      std::memcpy(out, image->data + static_cast<size_t>(y) * image->bytes_per_line,
                  static_cast<size_t>(area.Width()) * 4);
      for (int32_t x = 0; x < area.Width(); x++) {
        out[x] &= 0xFFFFFF;
      }
    } else {
      for (int32_t x = 0; x < area.Width(); x++) {
        out[x] = static_cast<uint32_t>(XGetPixel(image, x, y)) & 0xFFFFFF;
      }
    }
  }
  XDestroyImage(image);
  return true;
}

Canvas SaverWindow::Pixels() {
  if (image == nullptr) {
    return Canvas{};
  }
  return Canvas{reinterpret_cast<uint32_t*>(image->data), width, height, image->bytes_per_line / 4};
}

void SaverWindow::Damaged(const Rect& r) {
  if (damage.size() >= 64) {
    Rect all = damage[0];
    for (const Rect& d : damage) {
      all = Rect{std::min(all.left, d.left), std::min(all.top, d.top), std::max(all.right, d.right),
                 std::max(all.bottom, d.bottom)};
    }
    damage.assign(1, all);
  }
  damage.push_back(r);
}

bool SaverWindow::MakeFramebuffer(int32_t w, int32_t h) {
  width = w;
  height = h;
  if (x->shm) {
    image = XShmCreateImage(x->display, x->visual, static_cast<unsigned>(x->depth), ZPixmap,
                            nullptr, &shm, static_cast<unsigned>(w), static_cast<unsigned>(h));
    if (image != nullptr) {
      shm.shmid =
          shmget(IPC_PRIVATE, static_cast<size_t>(image->bytes_per_line) * h, IPC_CREAT | 0600);
      shm.shmaddr = shm.shmid >= 0 ? static_cast<char*>(shmat(shm.shmid, nullptr, 0))
                                   : reinterpret_cast<char*>(-1);
      if (shm.shmaddr != reinterpret_cast<char*>(-1)) {
        image->data = shm.shmaddr;
        shm.readOnly = False;
        bool attached;
        {
          ErrorTrap trap(x->display);
          XShmAttach(x->display, &shm);
          attached = !trap.Failed();
        }
        shmctl(shm.shmid, IPC_RMID, nullptr);  // freed once both sides let go
        if (attached) {
          return true;
        }
        shmdt(shm.shmaddr);
      } else if (shm.shmid >= 0) {
        shmctl(shm.shmid, IPC_RMID, nullptr);
      }
      image->data = nullptr;
      XDestroyImage(image);
      image = nullptr;
    }
    x->shm = false;
  }
  plain = Bitmap::Create(w, h, 0);
  if (!plain) {
    return false;
  }
  image = XCreateImage(x->display, x->visual, static_cast<unsigned>(x->depth), ZPixmap, 0,
                       reinterpret_cast<char*>(plain->Pixels()), static_cast<unsigned>(w),
                       static_cast<unsigned>(h), 32, w * 4);
  return image != nullptr;
}

// Sets (or clears) the alpha bits of the framebuffer's pixels in r.
void SaverWindow::SetAlpha(const Rect& r, bool opaque) {
  const Canvas c = Pixels();
  for (int32_t y = r.top; y < r.bottom; y++) {
    uint32_t* row = c.Row(y);
    for (int32_t px = r.left; px < r.right; px++) {
      row[px] = opaque ? row[px] | x->alpha : row[px] & ~x->alpha;
    }
  }
}

void SaverWindow::Push() {
  if (image == nullptr || !mapped) {
    damage.clear();
    return;
  }
  // A window with alpha is sent its pixels opaque; the framebuffer is
  // 0x00RRGGBB again for the drawing once the server has them.
  for (Rect& d : damage) {
    d = d.Intersect(Clip());
  }
  std::erase_if(damage, [](const Rect& r) { return r.Empty(); });
  for (const Rect& r : damage) {
    if (x->alpha != 0) {
      SetAlpha(r, true);
    }
    if (plain) {
      XPutImage(x->display, xwindow, x->gc, image, r.left, r.top, r.left, r.top,
                static_cast<unsigned>(r.Width()), static_cast<unsigned>(r.Height()));
    } else {
      XShmPutImage(x->display, xwindow, x->gc, image, r.left, r.top, r.left, r.top,
                   static_cast<unsigned>(r.Width()), static_cast<unsigned>(r.Height()), False);
    }
  }
  // The server has read the shared pixels before they are drawn on again.
  XSync(x->display, False);
  if (x->alpha != 0) {
    for (const Rect& r : damage) {
      SetAlpha(r, false);
    }
  }
  damage.clear();
}

SaverWindow::~SaverWindow() {
  if (x != nullptr && xwindow != 0) {
    XDestroyWindow(x->display, xwindow);
  }
  if (image != nullptr) {
    if (!plain) {
      XShmDetach(x->display, &shm);
      XSync(x->display, False);
      shmdt(shm.shmaddr);
    }
    image->data = nullptr;
    XDestroyImage(image);
  }
}

}  // namespace bf::x11
