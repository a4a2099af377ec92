// The connection, its globals, shared memory and the screen copy.
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include "kwin_screenshot.h"
#include "mutter_screencast.h"
#include "portal_screencast.h"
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
  b->fd = fd;
  b->format = ~format;
  if (!b->Reformat(shm, format)) {
    return nullptr;
  }
  return b;
}

bool ShmBuffer::Reformat(wl_shm* shm, uint32_t to) {
  if (to == format) {
    return true;
  }
  wl_shm_pool* pool = wl_shm_create_pool(shm, fd, static_cast<int32_t>(size));
  wl_buffer* made = wl_shm_pool_create_buffer(pool, 0, width, height, stride, to);
  wl_shm_pool_destroy(pool);
  if (made == nullptr) {
    return false;
  }
  if (buffer != nullptr) {
    wl_buffer_destroy(buffer);
  }
  buffer = made;
  format = to;
  busy = false;
  static const wl_buffer_listener kListener = {
      [](void* data, wl_buffer*) { static_cast<ShmBuffer*>(data)->busy = false; }};
  wl_buffer_add_listener(buffer, &kListener, this);
  return true;
}

ShmBuffer::~ShmBuffer() {
  if (buffer != nullptr) {
    wl_buffer_destroy(buffer);
  }
  if (data != nullptr) {
    munmap(data, size);
  }
  if (fd >= 0) {
    close(fd);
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
  } else if (std::strcmp(interface, wl_output_interface.name) == 0 && version < 2) {
    w->oldOutputs = true;
  } else if (std::strcmp(interface, wl_output_interface.name) == 0) {
    auto o = std::make_unique<Output>();
    o->name = name;
    o->output = static_cast<wl_output*>(bind(&wl_output_interface, 3));
    static const wl_output_listener kOutput = {
        [](void* data, wl_output*, int32_t x, int32_t y, int32_t, int32_t, int32_t, const char*,
           const char*, int32_t transform) {
          auto* o = static_cast<Output*>(data);
          if (!o->hasLogical) {
            o->x = x;
            o->y = y;
          }
          o->transform = transform;
        },
        [](void* data, wl_output*, uint32_t flags, int32_t width, int32_t height, int32_t) {
          if ((flags & WL_OUTPUT_MODE_CURRENT) != 0) {
            static_cast<Output*>(data)->modeWidth = width;
            static_cast<Output*>(data)->modeHeight = height;
          }
        },
        [](void* data, wl_output*) { static_cast<Output*>(data)->described = true; },
        [](void* data, wl_output*, int32_t scale) { static_cast<Output*>(data)->scale = scale; },
        nullptr,
        nullptr,
    };
    wl_output_add_listener(o->output, &kOutput, o.get());
    w->Describe(*o);
    w->outputs.push_back(std::move(o));
  } else if (std::strcmp(interface, zxdg_output_manager_v1_interface.name) == 0) {
    w->xdgOutputs =
        static_cast<zxdg_output_manager_v1*>(bind(&zxdg_output_manager_v1_interface, 3));
    for (auto& o : w->outputs) {
      w->Describe(*o);
    }
  } else if (std::strcmp(interface, wp_viewporter_interface.name) == 0) {
    w->viewporter = static_cast<wp_viewporter*>(bind(&wp_viewporter_interface, 1));
  } else if (std::strcmp(interface, zwlr_layer_shell_v1_interface.name) == 0) {
    w->layerShell = static_cast<zwlr_layer_shell_v1*>(bind(&zwlr_layer_shell_v1_interface, 1));
  } else if (std::strcmp(interface, xdg_wm_base_interface.name) == 0) {
    w->wmBase = static_cast<xdg_wm_base*>(bind(&xdg_wm_base_interface, 1));
    static const xdg_wm_base_listener kWmBase = {
        [](void*, xdg_wm_base* base, uint32_t serial) { xdg_wm_base_pong(base, serial); }};
    xdg_wm_base_add_listener(w->wmBase, &kWmBase, nullptr);
  } else if (std::strcmp(interface, zwlr_screencopy_manager_v1_interface.name) == 0) {
    w->screencopy =
        static_cast<zwlr_screencopy_manager_v1*>(bind(&zwlr_screencopy_manager_v1_interface, 1));
  } else if (std::strcmp(interface, zwp_relative_pointer_manager_v1_interface.name) == 0) {
    w->relativePointers = static_cast<zwp_relative_pointer_manager_v1*>(
        bind(&zwp_relative_pointer_manager_v1_interface, 1));
  } else if (std::strcmp(interface, zwp_keyboard_shortcuts_inhibit_manager_v1_interface.name) ==
             0) {
    w->shortcutsInhibitorName = name;
  } else if (std::strcmp(interface, zwp_pointer_constraints_v1_interface.name) == 0) {
    w->pointerConstraints =
        static_cast<zwp_pointer_constraints_v1*>(bind(&zwp_pointer_constraints_v1_interface, 1));
  }
}

// An output taken away is kept, marked, until the display lets go of what
// it showed there.
void GlobalRemove(void* data, wl_registry*, uint32_t name) {
  for (auto& o : static_cast<Connection*>(data)->outputs) {
    if (o->name == name) {
      o->gone = true;
    }
  }
}

}  // namespace

namespace {

// What libwayland last said: kept for our own line, never printed by it.
std::string g_libraryMessage;

void KeepLibraryMessage(const char* format, va_list args) {
  char text[256];
  std::vsnprintf(text, sizeof text, format, args);
  std::string message = text;
  if (message.rfind("error: ", 0) == 0)
    message.erase(0, 7);
  while (!message.empty() && (message.back() == '\n' || message.back() == '.'))
    message.pop_back();
  g_libraryMessage = message;
}

}  // namespace

std::string Connection::LibraryMessage() {
  return g_libraryMessage;
}

std::unique_ptr<Connection> Connection::Open(std::string* error) {
  const char* name = std::getenv("WAYLAND_DISPLAY");
  wl_log_set_handler_client(KeepLibraryMessage);
  g_libraryMessage.clear();
  auto w = std::make_unique<Connection>();
  w->display = wl_display_connect(nullptr);
  if (w->display == nullptr) {
    *error = std::string("cannot connect to the Wayland compositor '") +
             (name != nullptr ? name : "wayland-0") + "'";
    if (!g_libraryMessage.empty())
      *error += " (" + g_libraryMessage + ")";
    return nullptr;
  }
  static const wl_registry_listener kRegistry = {Global, GlobalRemove};
  w->registry = wl_display_get_registry(w->display);
  wl_registry_add_listener(w->registry, &kRegistry, w.get());
  if (!w->Roundtrip() || !w->Roundtrip()) {
    *error = "the Wayland compositor closed the connection";
    return nullptr;
  }
  // The screen: every output with a mode, where the compositor puts it.
  std::vector<OutputPlace> places;
  for (auto& o : w->outputs) {
    if (o->modeWidth > 0 && o->modeHeight > 0) {
      w->screenOutputs.push_back(o.get());
      places.push_back(o->Place());
    }
  }
  w->layout = LayOut(places);
  w->screenPlaces = places;
  w->width = w->layout.width;
  w->height = w->layout.height;
  std::string missing;
  const auto need = [&missing](const void* global, const char* what) {
    if (global == nullptr) {
      missing += (missing.empty() ? "" : ", ") + std::string(what);
    }
  };
  need(w->compositor, "wl_compositor 4");
  need(w->shm, "wl_shm");
  need(w->seat, "wl_seat");
  if (w->oldOutputs && w->outputs.empty()) {
    need(nullptr, "wl_output 2");
  }
  // The overlay and the wlroots screen copy (wlroots); the overlay and
  // KWin's screenshot service (KDE Plasma); full-screen windows and Mutter's
  // screen cast, or where that is not offered to the saver the screen cast
  // portal (GNOME). With no output at all, which of them would serve cannot
  // be asked: that is said below as no monitor being on.
  std::string refused;
  Output* first = w->FirstOutput();
  if (missing.empty() && w->screencopy == nullptr && first != nullptr) {
    if (w->layerShell != nullptr) {
      w->copier = KWinScreenshot::Open(*first, &refused);
    } else if (w->wmBase != nullptr) {
      bool portalMayServe = false;
      w->copier = MutterScreenCast::Open(*first, &refused, &portalMayServe);
      std::string portal;
      if (w->copier == nullptr && portalMayServe) {
        w->copier = PortalScreenCast::Open(w->screenOutputs, &portal);
        if (w->copier != nullptr) {
          refused.clear();
        }
      }
      // What each of the two said, where either said more than that it is
      // not there.
      if (w->copier == nullptr && portalMayServe && !(refused.empty() && portal.empty())) {
        refused = (refused.empty() ? "org.gnome.Mutter.ScreenCast is not offered to bubblefish"
                                   : refused) +
                  ", and " +
                  (portal.empty() ? "there is no screen cast portal "
                                    "(org.freedesktop.portal.ScreenCast) to ask instead"
                                  : portal);
      }
    }
  }
  if (w->copier == nullptr && !w->outputs.empty()) {
    need(w->layerShell, "zwlr_layer_shell_v1 (a full-screen overlay)");
    need(w->screencopy, "zwlr_screencopy_manager_v1 (a copy of the screen)");
    // Where GNOME's would serve, what the saver did not find of it.
    if (w->layerShell == nullptr && w->wmBase != nullptr && refused.empty()) {
      missing +=
          ", and no screen cast of GNOME's on the session bus (neither "
          "org.gnome.Mutter.ScreenCast nor the portal's org.freedesktop.portal.ScreenCast: "
          "start bubblefish in the GNOME session, outside any sandbox that hides both)";
    }
  }
  if (!refused.empty()) {
    missing += ", and " + refused;
  }
  if (!missing.empty()) {
    *error = "the Wayland compositor offers no " + missing;
    return nullptr;
  }
  // A compositor that has what it takes but no output at all: every
  // monitor is off or unplugged, not a compositor the saver cannot use.
  if (w->outputs.empty()) {
    *error =
        "no monitor is on (the Wayland compositor has no output; turn one on, then start "
        "bubblefish again)";
    return nullptr;
  }
  if (w->width < 1 || w->height < 1) {
    *error = "the Wayland compositor's outputs have no mode";
    return nullptr;
  }
  if (w->layerShell != nullptr && w->shortcutsInhibitorName != 0) {
    w->shortcutsInhibitor = static_cast<zwp_keyboard_shortcuts_inhibit_manager_v1*>(
        wl_registry_bind(w->registry, w->shortcutsInhibitorName,
                         &zwp_keyboard_shortcuts_inhibit_manager_v1_interface, 1));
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
  if (shortcutsInhibitor != nullptr) {
    zwp_keyboard_shortcuts_inhibit_manager_v1_destroy(shortcutsInhibitor);
  }
  if (screencopy != nullptr) {
    zwlr_screencopy_manager_v1_destroy(screencopy);
  }
  if (layerShell != nullptr) {
    zwlr_layer_shell_v1_destroy(layerShell);
  }
  if (wmBase != nullptr) {
    xdg_wm_base_destroy(wmBase);
  }
  surfaces.clear();
  outputs.clear();
  if (viewporter != nullptr) {
    wp_viewporter_destroy(viewporter);
  }
  if (xdgOutputs != nullptr) {
    zxdg_output_manager_v1_destroy(xdgOutputs);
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

}  // namespace bf::wayland
