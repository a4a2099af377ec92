// A Wayland client that commits the damage a run of the saver committed, at
// the times it did, and does nothing else: no drawing, no copy, one overlay
// surface over the first output from two shared-memory buffers taken in turn
// as the compositor gives them back, each commit waiting for the last one's
// frame callback as the saver's do. What the compositor spends on it is what
// it spends on that damage at that rate, whichever client sends it; what the
// client spends is about the least any client can.
//
//   bf-commit-replay LOG [SECONDS]
//
// LOG is what the saver printed with WAYLAND_DEBUG=1 (its surface's
// damage_buffer and commit requests, with their times); the commits of its
// first 3 seconds (the start, the whole screen) are left out, and the rest
// are sent again from the first, over and over, until SECONDS (default 30)
// have passed.
#include <poll.h>
#include <sys/mman.h>
#include <unistd.h>
#include <wayland-client.h>

#include <cstdint>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

// The layer shell's header names a parameter `namespace`, which C++ reserves.
#define namespace namespace_
#include "wlr-layer-shell-client.h"
#undef namespace

namespace {

struct Box {
  int32_t x, y, width, height;
};
struct Commit {
  double ms;  // from the log's first commit kept
  std::vector<Box> damage;
};

// The commits of the log after its first 3 s; empty when it has none.
std::vector<Commit> ReadLog(const char* path) {
  std::ifstream in(path);
  const std::regex damage(R"(^\[ *([0-9.]+)\] +-> wl_surface@[0-9]+\.damage_buffer\()"
                          R"((-?[0-9]+), (-?[0-9]+), ([0-9]+), ([0-9]+)\))");
  const std::regex commit(R"(^\[ *([0-9.]+)\] +-> wl_surface@[0-9]+\.commit\(\))");
  std::vector<Commit> commits;
  std::vector<Box> pending;
  double first = -1;
  std::string line;
  std::smatch m;
  while (std::getline(in, line)) {
    if (std::regex_search(line, m, damage)) {
      pending.push_back(Box{std::stoi(m[2]), std::stoi(m[3]), std::stoi(m[4]), std::stoi(m[5])});
    } else if (std::regex_search(line, m, commit)) {
      // The log's times are microseconds in 32 bits, shown in ms: they wrap.
      double ms = std::stod(m[1]);
      if (first >= 0 && ms < first) {
        ms += 4294967.296;
      }
      if (first < 0) {
        first = ms;
      }
      if (ms - first >= 3000 && !pending.empty()) {
        commits.push_back(Commit{ms, pending});
      }
      pending.clear();
    }
  }
  if (!commits.empty()) {
    const double start = commits.front().ms;
    for (Commit& c : commits) {
      c.ms -= start;
    }
  }
  return commits;
}

double NowMs() {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
}

struct Client {
  wl_compositor* compositor = nullptr;
  wl_shm* shm = nullptr;
  wl_output* output = nullptr;
  zwlr_layer_shell_v1* layerShell = nullptr;
  uint32_t width = 0;
  uint32_t height = 0;
  bool configured = false;
  bool closed = false;
  wl_callback* frame = nullptr;
  bool busy[2] = {false, false};
};

void Global(void* data, wl_registry* registry, uint32_t name, const char* interface, uint32_t) {
  auto* c = static_cast<Client*>(data);
  const std::string is = interface;
  if (is == wl_compositor_interface.name) {
    c->compositor =
        static_cast<wl_compositor*>(wl_registry_bind(registry, name, &wl_compositor_interface, 4));
  } else if (is == wl_shm_interface.name) {
    c->shm = static_cast<wl_shm*>(wl_registry_bind(registry, name, &wl_shm_interface, 1));
  } else if (is == wl_output_interface.name && c->output == nullptr) {
    c->output = static_cast<wl_output*>(wl_registry_bind(registry, name, &wl_output_interface, 1));
  } else if (is == zwlr_layer_shell_v1_interface.name) {
    c->layerShell = static_cast<zwlr_layer_shell_v1*>(
        wl_registry_bind(registry, name, &zwlr_layer_shell_v1_interface, 1));
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2 || argc > 3) {
    std::fprintf(stderr, "usage: bf-commit-replay LOG [SECONDS]\n");
    return 2;
  }
  const std::vector<Commit> commits = ReadLog(argv[1]);
  const double seconds = argc > 2 ? std::stod(argv[2]) : 30;
  if (commits.size() < 2) {
    std::fprintf(stderr, "bf-commit-replay: %s has no commits past its first 3 s\n", argv[1]);
    return 2;
  }
  wl_display* display = wl_display_connect(nullptr);
  if (display == nullptr) {
    std::fprintf(stderr, "bf-commit-replay: no Wayland compositor\n");
    return 1;
  }
  Client c;
  static const wl_registry_listener kRegistry = {Global, [](void*, wl_registry*, uint32_t) {}};
  wl_registry* registry = wl_display_get_registry(display);
  wl_registry_add_listener(registry, &kRegistry, &c);
  wl_display_roundtrip(display);
  if (c.compositor == nullptr || c.shm == nullptr || c.output == nullptr ||
      c.layerShell == nullptr) {
    std::fprintf(stderr, "bf-commit-replay: the compositor offers no layer shell or output\n");
    return 1;
  }
  wl_surface* surface = wl_compositor_create_surface(c.compositor);
  zwlr_layer_surface_v1* layer = zwlr_layer_shell_v1_get_layer_surface(
      c.layerShell, surface, c.output, ZWLR_LAYER_SHELL_V1_LAYER_OVERLAY, "bf-commit-replay");
  static const zwlr_layer_surface_v1_listener kLayer = {
      [](void* data, zwlr_layer_surface_v1* l, uint32_t serial, uint32_t w, uint32_t h) {
        auto* client = static_cast<Client*>(data);
        client->width = w;
        client->height = h;
        client->configured = true;
        zwlr_layer_surface_v1_ack_configure(l, serial);
      },
      [](void* data, zwlr_layer_surface_v1*) { static_cast<Client*>(data)->closed = true; },
  };
  zwlr_layer_surface_v1_add_listener(layer, &kLayer, &c);
  zwlr_layer_surface_v1_set_anchor(
      layer, ZWLR_LAYER_SURFACE_V1_ANCHOR_TOP | ZWLR_LAYER_SURFACE_V1_ANCHOR_BOTTOM |
                 ZWLR_LAYER_SURFACE_V1_ANCHOR_LEFT | ZWLR_LAYER_SURFACE_V1_ANCHOR_RIGHT);
  zwlr_layer_surface_v1_set_exclusive_zone(layer, -1);
  wl_surface_commit(surface);
  while (!c.configured && !c.closed && wl_display_dispatch(display) >= 0) {
  }
  if (!c.configured) {
    std::fprintf(stderr, "bf-commit-replay: the layer surface was not configured\n");
    return 1;
  }
  // Two buffers of the output's size in one shared-memory file.
  const int32_t stride = static_cast<int32_t>(c.width) * 4;
  const size_t size = static_cast<size_t>(stride) * c.height;
  const int fd = memfd_create("bf-commit-replay", MFD_CLOEXEC);
  if (fd < 0 || ftruncate(fd, static_cast<off_t>(2 * size)) != 0) {
    std::fprintf(stderr, "bf-commit-replay: no shared memory\n");
    return 1;
  }
  wl_shm_pool* pool = wl_shm_create_pool(c.shm, fd, static_cast<int32_t>(2 * size));
  wl_buffer* buffers[2];
  static const wl_buffer_listener kBuffer = {
      [](void* data, wl_buffer*) { *static_cast<bool*>(data) = false; }};
  for (int i = 0; i < 2; i++) {
    buffers[i] = wl_shm_pool_create_buffer(
        pool, static_cast<int32_t>(i * size), static_cast<int32_t>(c.width),
        static_cast<int32_t>(c.height), stride, WL_SHM_FORMAT_XRGB8888);
    wl_buffer_add_listener(buffers[i], &kBuffer, &c.busy[i]);
  }
  static const wl_callback_listener kFrame = {[](void* data, wl_callback* cb, uint32_t) {
    wl_callback_destroy(cb);
    static_cast<Client*>(data)->frame = nullptr;
  }};
  const auto send = [&](const std::vector<Box>& damage) {
    const int i = !c.busy[0] ? 0 : 1;
    wl_surface_attach(surface, buffers[i], 0, 0);
    for (const Box& b : damage) {
      wl_surface_damage_buffer(surface, b.x, b.y, b.width, b.height);
    }
    c.frame = wl_surface_frame(surface);
    wl_callback_add_listener(c.frame, &kFrame, &c);
    c.busy[i] = true;
    wl_surface_commit(surface);
    wl_display_flush(display);
  };
  send({Box{0, 0, static_cast<int32_t>(c.width), static_cast<int32_t>(c.height)}});
  const double start = NowMs();
  const double period = commits.back().ms + (commits.back().ms / (commits.size() - 1));
  size_t next = 0;
  double base = start;
  while (!c.closed && NowMs() - start < seconds * 1e3) {
    const double due = base + commits[next].ms;
    const double now = NowMs();
    if (now >= due && c.frame == nullptr && (!c.busy[0] || !c.busy[1])) {
      send(commits[next].damage);
      if (++next == commits.size()) {
        next = 0;
        base += period;
      }
      continue;
    }
    while (wl_display_prepare_read(display) != 0) {
      wl_display_dispatch_pending(display);
    }
    wl_display_flush(display);
    pollfd p{wl_display_get_fd(display), POLLIN, 0};
    const int wait = now >= due ? -1 : static_cast<int>(due - now) + 1;
    if (poll(&p, 1, wait) > 0) {
      wl_display_read_events(display);
    } else {
      wl_display_cancel_read(display);
    }
    if (wl_display_dispatch_pending(display) < 0) {
      return 1;
    }
  }
  wl_display_disconnect(display);
  return 0;
}
