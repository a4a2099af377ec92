// The connection, its globals, shared memory and the screen copy.
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "wayland_internal.h"

namespace bf::wayland {

// --- shared memory ---

std::unique_ptr<ShmBuffer> ShmBuffer::Create(wl_shm* shm, int32_t width, int32_t height,
                                             int32_t stride, uint32_t format) {
  if (width < 1 || height < 1 || stride < 4 * width) {
    return nullptr;
  }
  const size_t size = static_cast<size_t>(stride) * static_cast<size_t>(height);
  if (size > 0x7FFFFFFFu) {
    return nullptr;  // a pool's size is a 32-bit signed number
  }
  const int fd = memfd_create("bubblefish", MFD_CLOEXEC);
  if (fd < 0) {
    return nullptr;
  }
  auto b = std::make_unique<ShmBuffer>();
  if (ftruncate(fd, static_cast<off_t>(size)) != 0) {
    close(fd);
    return nullptr;
  }
  void* data = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  if (data == MAP_FAILED) {
    close(fd);
    return nullptr;
  }
  b->data = static_cast<uint8_t*>(data);
  b->size = size;
  b->width = width;
  b->height = height;
  b->stride = stride;
  wl_shm_pool* pool = wl_shm_create_pool(shm, fd, static_cast<int32_t>(size));
  b->buffer = wl_shm_pool_create_buffer(pool, 0, width, height, stride, format);
  wl_shm_pool_destroy(pool);
  close(fd);
  static const wl_buffer_listener kListener = {
      [](void* data, wl_buffer*) { static_cast<ShmBuffer*>(data)->busy = false; }};
  wl_buffer_add_listener(b->buffer, &kListener, b.get());
  return b;
}

ShmBuffer::~ShmBuffer() {
  if (buffer != nullptr) {
    wl_buffer_destroy(buffer);
  }
  if (data != nullptr) {
    munmap(data, size);
  }
}

// --- globals ---

namespace {

void Global(void* data, wl_registry* registry, uint32_t name, const char* interface,
            uint32_t version) {
  auto* w = static_cast<Connection*>(data);
  const auto bind = [&](const wl_interface* i, uint32_t most) {
    return wl_registry_bind(registry, name, i, std::min(version, most));
  };
  if (std::strcmp(interface, wl_compositor_interface.name) == 0 && version >= 4) {
    w->compositor = static_cast<wl_compositor*>(bind(&wl_compositor_interface, 4));
  } else if (std::strcmp(interface, wl_shm_interface.name) == 0) {
    w->shm = static_cast<wl_shm*>(bind(&wl_shm_interface, 1));
  } else if (std::strcmp(interface, wl_seat_interface.name) == 0 && w->seat == nullptr) {
    w->seat = static_cast<wl_seat*>(bind(&wl_seat_interface, 1));
    static const wl_seat_listener kSeat = {
        [](void* data, wl_seat*, uint32_t caps) {
          auto* c = static_cast<Connection*>(data);
          c->seatCapabilities = caps;
          if (c->input != nullptr) {
            c->input->OnCapabilities(caps);
          }
        },
        nullptr,
    };
    wl_seat_add_listener(w->seat, &kSeat, w);
  } else if (std::strcmp(interface, wl_output_interface.name) == 0) {
    auto o = std::make_unique<Output>();
    o->output = static_cast<wl_output*>(bind(&wl_output_interface, 1));
    static const wl_output_listener kOutput = {
        [](void*, wl_output*, int32_t, int32_t, int32_t, int32_t, int32_t, const char*, const char*,
           int32_t) {},
        [](void* data, wl_output*, uint32_t flags, int32_t width, int32_t height, int32_t) {
          if ((flags & WL_OUTPUT_MODE_CURRENT) != 0) {
            static_cast<Output*>(data)->width = width;
            static_cast<Output*>(data)->height = height;
          }
        },
        nullptr,
        nullptr,
        nullptr,
        nullptr,
    };
    wl_output_add_listener(o->output, &kOutput, o.get());
    w->outputs.push_back(std::move(o));
  } else if (std::strcmp(interface, zwlr_layer_shell_v1_interface.name) == 0) {
    w->layerShell = static_cast<zwlr_layer_shell_v1*>(bind(&zwlr_layer_shell_v1_interface, 1));
  } else if (std::strcmp(interface, zwlr_screencopy_manager_v1_interface.name) == 0) {
    w->screencopy =
        static_cast<zwlr_screencopy_manager_v1*>(bind(&zwlr_screencopy_manager_v1_interface, 1));
  } else if (std::strcmp(interface, zwp_relative_pointer_manager_v1_interface.name) == 0) {
    w->relativePointers = static_cast<zwp_relative_pointer_manager_v1*>(
        bind(&zwp_relative_pointer_manager_v1_interface, 1));
  } else if (std::strcmp(interface, zwp_pointer_constraints_v1_interface.name) == 0) {
    w->pointerConstraints =
        static_cast<zwp_pointer_constraints_v1*>(bind(&zwp_pointer_constraints_v1_interface, 1));
  }
}

void GlobalRemove(void*, wl_registry*, uint32_t) {}

}  // namespace

std::unique_ptr<Connection> Connection::Open(std::string* error) {
  const char* name = std::getenv("WAYLAND_DISPLAY");
  auto w = std::make_unique<Connection>();
  w->display = wl_display_connect(nullptr);
  if (w->display == nullptr) {
    *error = std::string("cannot connect to the Wayland compositor '") +
             (name != nullptr ? name : "wayland-0") + "'";
    return nullptr;
  }
  static const wl_registry_listener kRegistry = {Global, GlobalRemove};
  w->registry = wl_display_get_registry(w->display);
  wl_registry_add_listener(w->registry, &kRegistry, w.get());
  if (!w->Roundtrip() || !w->Roundtrip()) {
    *error = "the Wayland compositor closed the connection";
    return nullptr;
  }
  if (!w->outputs.empty()) {
    w->output = w->outputs.front()->output;
    w->width = w->outputs.front()->width;
    w->height = w->outputs.front()->height;
  }
  std::string missing;
  const auto need = [&missing](const void* global, const char* what) {
    if (global == nullptr) {
      missing += (missing.empty() ? "" : ", ") + std::string(what);
    }
  };
  need(w->compositor, "wl_compositor 4");
  need(w->shm, "wl_shm");
  need(w->seat, "wl_seat");
  need(w->output, "wl_output");
  need(w->layerShell, "zwlr_layer_shell_v1 (a full-screen overlay)");
  need(w->screencopy, "zwlr_screencopy_manager_v1 (a copy of the screen)");
  if (!missing.empty()) {
    *error = "the Wayland compositor offers no " + missing;
    return nullptr;
  }
  if (w->width < 1 || w->height < 1) {
    *error = "the Wayland compositor's output has no mode";
    return nullptr;
  }
  return w;
}

Connection::~Connection() {
  if (display == nullptr) {
    return;
  }
  if (pointerConstraints != nullptr) {
    zwp_pointer_constraints_v1_destroy(pointerConstraints);
  }
  if (relativePointers != nullptr) {
    zwp_relative_pointer_manager_v1_destroy(relativePointers);
  }
  if (screencopy != nullptr) {
    zwlr_screencopy_manager_v1_destroy(screencopy);
  }
  if (layerShell != nullptr) {
    zwlr_layer_shell_v1_destroy(layerShell);
  }
  for (auto& o : outputs) {
    wl_output_destroy(o->output);
  }
  if (seat != nullptr) {
    wl_seat_destroy(seat);
  }
  if (shm != nullptr) {
    wl_shm_destroy(shm);
  }
  if (compositor != nullptr) {
    wl_compositor_destroy(compositor);
  }
  if (registry != nullptr) {
    wl_registry_destroy(registry);
  }
  wl_display_flush(display);
  wl_display_disconnect(display);
}

bool Connection::Roundtrip() {
  return wl_display_roundtrip(display) >= 0;
}

// --- the screen copy ---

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

}  // namespace

bool Connection::Snapshot(wl_output* of, Bitmap& out) {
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
  zwlr_screencopy_frame_v1* frame = zwlr_screencopy_manager_v1_capture_output(screencopy, 0, of);
  zwlr_screencopy_frame_v1_add_listener(frame, &kFrame, &copy);
  if (!Roundtrip() || !copy.offered) {
    zwlr_screencopy_frame_v1_destroy(frame);
    return false;
  }
  auto buffer = ShmBuffer::Create(shm, copy.width, copy.height, copy.stride, copy.format);
  if (!buffer) {
    zwlr_screencopy_frame_v1_destroy(frame);
    return false;
  }
  zwlr_screencopy_frame_v1_copy(frame, buffer->buffer);
  while (!copy.done && !copy.failed) {
    if (wl_display_dispatch(display) < 0) {
      break;
    }
  }
  zwlr_screencopy_frame_v1_destroy(frame);
  if (!copy.done) {
    return false;
  }
  const int32_t w = std::min(copy.width, out.Width());
  const int32_t h = std::min(copy.height, out.Height());
  for (int32_t y = 0; y < h; y++) {
    const uint32_t* from = buffer->Row(copy.yInvert ? copy.height - 1 - y : y);
    uint32_t* to = out.Pixels() + static_cast<size_t>(y) * out.Width();
    for (int32_t x = 0; x < w; x++) {
      to[x] = from[x] & 0x00FFFFFFu;
    }
  }
  return true;
}

Canvas ScreenSource::Pixels() {
  if (!copy_) {
    copy_ = Bitmap::Create(w_->width, w_->height, 0);
    if (!copy_) {
      return Canvas{};
    }
  }
  w_->Snapshot(w_->output, *copy_);
  return copy_->View();
}

}  // namespace bf::wayland
