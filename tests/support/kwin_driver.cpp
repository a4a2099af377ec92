// The tests' hands and eyes on a KWin: a client of the compositor that shows
// a picture as the desktop of each output, moves the pointer, presses
// buttons and keys through KWin's fake input, and reads an output's pixels
// through KWin's screenshot service. KWin serves both only to a program a
// desktop entry names, so it is a program of its own, run as the
// compositor's user (Kwin::Driver in kwin.h starts it).
//
//   bf-kwin-driver        reads one command a line, answers one line each:
//     outputs             "ok NAME..." (the outputs' names, in the
//                         compositor's order)
//     show NAME PNG       the picture, stretched, as NAME's desktop: "ok"
//                         once the compositor has it
//     move DX DY          the pointer moved by (DX, DY): "ok"
//     button CODE 1|0     a button (Linux's code, 272 the left) down or up
//     key CODE 1|0        a key (Linux's code, 45 for X) down or up
//     shot NAME PNG [cursor]
//                         NAME's pixels at their real size into PNG, the
//                         pointer's arrow drawn in with "cursor": "ok W H"
//     transform NAME T    NAME turned (wl_output's transform, 1 a quarter),
//                         through KWin's output configuration: "ok" once
//                         applied
//     enable NAME 1|0 [PNG]
//                         NAME turned on or off, as in the display settings
//                         (its wl_output comes or goes): "ok" once applied;
//                         turned on, with PNG shown as its desktop at once
//   Anything that fails answers "error WHAT".
#include <fcntl.h>
#include <poll.h>
#include <sys/mman.h>
#include <systemd/sd-bus.h>
#include <unistd.h>
#include <wayland-client.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <iostream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "driver_program.h"
#include "fake-input-client.h"
#include "kde-output-device-v2-client.h"
#include "kde-output-management-v2-client.h"
#include "platform/record/png_file.h"
#define namespace namespace_
#include "wlr-layer-shell-client.h"
#undef namespace

namespace {

struct Output {
  uint32_t global = 0;  // the registry's name
  wl_output* output = nullptr;
  zxdg_output_v1* xdg = nullptr;
  std::string name;
  wl_surface* surface = nullptr;
  zwlr_layer_surface_v1* layer = nullptr;
  wl_buffer* buffer = nullptr;
  uint32_t serial = 0;
  int32_t width = 0;  // as configured
  int32_t height = 0;
  bool configured = false;
};

// KWin's own description of an output, for its configuration: only its
// name is read.
struct Device {
  kde_output_device_v2* device = nullptr;
  std::string name;
};

struct Client {
  wl_display* display = nullptr;
  wl_compositor* compositor = nullptr;
  wl_shm* shm = nullptr;
  zxdg_output_manager_v1* xdgOutputs = nullptr;
  zwlr_layer_shell_v1* layerShell = nullptr;
  org_kde_kwin_fake_input* input = nullptr;
  kde_output_management_v2* management = nullptr;
  std::vector<std::unique_ptr<Output>> outputs;
  std::vector<std::unique_ptr<Device>> devices;
  sd_bus* bus = nullptr;
};

Client g;

void Global(void*, wl_registry* registry, uint32_t name, const char* interface, uint32_t version) {
  const auto bind = [&](const wl_interface* i, uint32_t most) {
    return wl_registry_bind(registry, name, i, std::min(version, most));
  };
  if (std::strcmp(interface, wl_compositor_interface.name) == 0) {
    g.compositor = static_cast<wl_compositor*>(bind(&wl_compositor_interface, 4));
  } else if (std::strcmp(interface, wl_shm_interface.name) == 0) {
    g.shm = static_cast<wl_shm*>(bind(&wl_shm_interface, 1));
  } else if (std::strcmp(interface, wl_output_interface.name) == 0) {
    auto o = std::make_unique<Output>();
    o->global = name;
    o->output = static_cast<wl_output*>(bind(&wl_output_interface, 2));
    g.outputs.push_back(std::move(o));
  } else if (std::strcmp(interface, zxdg_output_manager_v1_interface.name) == 0) {
    g.xdgOutputs = static_cast<zxdg_output_manager_v1*>(bind(&zxdg_output_manager_v1_interface, 3));
  } else if (std::strcmp(interface, zwlr_layer_shell_v1_interface.name) == 0) {
    g.layerShell = static_cast<zwlr_layer_shell_v1*>(bind(&zwlr_layer_shell_v1_interface, 1));
  } else if (std::strcmp(interface, org_kde_kwin_fake_input_interface.name) == 0) {
    g.input = static_cast<org_kde_kwin_fake_input*>(bind(&org_kde_kwin_fake_input_interface, 4));
  } else if (std::strcmp(interface, kde_output_management_v2_interface.name) == 0) {
    g.management =
        static_cast<kde_output_management_v2*>(bind(&kde_output_management_v2_interface, 1));
  } else if (std::strcmp(interface, kde_output_device_v2_interface.name) == 0 && version >= 2) {
    auto d = std::make_unique<Device>();
    d->device = static_cast<kde_output_device_v2*>(bind(&kde_output_device_v2_interface, 2));
    // Of its many events only the name is wanted: one dispatcher takes them
    // all (and the modes it announces, having none, are dropped).
    wl_proxy_add_dispatcher(
        reinterpret_cast<wl_proxy*>(d->device),
        [](const void*, void* target, uint32_t, const wl_message* message, wl_argument* args) {
          auto* d = static_cast<Device*>(wl_proxy_get_user_data(static_cast<wl_proxy*>(target)));
          if (std::strcmp(message->name, "name") == 0)
            d->name = args[0].s;
          return 0;
        },
        nullptr, d.get());
    g.devices.push_back(std::move(d));
  }
}

// An output turned off takes its desktop with it.
void GlobalRemove(void*, wl_registry*, uint32_t name) {
  std::erase_if(g.outputs, [name](const std::unique_ptr<Output>& o) {
    if (o->global != name)
      return false;
    if (o->layer != nullptr)
      zwlr_layer_surface_v1_destroy(o->layer);
    if (o->surface != nullptr)
      wl_surface_destroy(o->surface);
    if (o->buffer != nullptr)
      wl_buffer_destroy(o->buffer);
    if (o->xdg != nullptr)
      zxdg_output_v1_destroy(o->xdg);
    wl_output_destroy(o->output);
    return true;
  });
}

// A change of one output's configuration, applied: "ok" or "error WHAT".
std::string Configure(
    const std::string& name,
    const std::function<void(kde_output_configuration_v2*, kde_output_device_v2*)>& change) {
  kde_output_device_v2* device = nullptr;
  for (auto& d : g.devices) {
    if (d->name == name)
      device = d->device;
  }
  if (device == nullptr || g.management == nullptr)
    return "error no output device " + name;
  int result = 0;  // 1 applied, -1 failed
  static const kde_output_configuration_v2_listener kConfiguration = {
      [](void* data, kde_output_configuration_v2*) { *static_cast<int*>(data) = 1; },
      [](void* data, kde_output_configuration_v2*) { *static_cast<int*>(data) = -1; },
  };
  kde_output_configuration_v2* configuration =
      kde_output_management_v2_create_configuration(g.management);
  kde_output_configuration_v2_add_listener(configuration, &kConfiguration, &result);
  change(configuration, device);
  kde_output_configuration_v2_apply(configuration);
  while (result == 0) {
    if (wl_display_dispatch(g.display) < 0)
      return "error the compositor went";
  }
  kde_output_configuration_v2_destroy(configuration);
  if (result < 0)
    return "error KWin did not apply it";
  if (wl_display_roundtrip(g.display) < 0)
    return "error the compositor went";
  // An output turned on is a new wl_output, named here.
  bf::test::NameOutputs(g.display, g.xdgOutputs, g.outputs);
  return "ok";
}

Output* Find(const std::string& name) {
  for (auto& o : g.outputs) {
    if (o->name == name)
      return o.get();
  }
  return nullptr;
}

std::string Show(Output& o, const std::string& path) {
  std::string error;
  auto picture = bf::ReadPng(path, &error);
  if (!picture)
    return "error " + error;
  static const zwlr_layer_surface_v1_listener kLayer = {
      [](void* data, zwlr_layer_surface_v1*, uint32_t serial, uint32_t width, uint32_t height) {
        auto* o = static_cast<Output*>(data);
        o->serial = serial;
        o->width = static_cast<int32_t>(width);
        o->height = static_cast<int32_t>(height);
        o->configured = true;
      },
      [](void*, zwlr_layer_surface_v1*) {},
  };
  if (o.layer == nullptr) {
    o.surface = wl_compositor_create_surface(g.compositor);
    o.layer = zwlr_layer_shell_v1_get_layer_surface(
        g.layerShell, o.surface, o.output, ZWLR_LAYER_SHELL_V1_LAYER_BACKGROUND, "desktop");
    zwlr_layer_surface_v1_add_listener(o.layer, &kLayer, &o);
    zwlr_layer_surface_v1_set_anchor(
        o.layer, ZWLR_LAYER_SURFACE_V1_ANCHOR_TOP | ZWLR_LAYER_SURFACE_V1_ANCHOR_BOTTOM |
                     ZWLR_LAYER_SURFACE_V1_ANCHOR_LEFT | ZWLR_LAYER_SURFACE_V1_ANCHOR_RIGHT);
    zwlr_layer_surface_v1_set_exclusive_zone(o.layer, -1);
    wl_surface_commit(o.surface);
    while (!o.configured) {
      if (wl_display_dispatch(g.display) < 0)
        return "error the compositor went";
    }
  }
  zwlr_layer_surface_v1_ack_configure(o.layer, o.serial);
  const int32_t w = o.width, h = o.height;
  const size_t size = static_cast<size_t>(w) * h * 4;
  const int fd = memfd_create("desktop", MFD_CLOEXEC);
  if (fd < 0 || ftruncate(fd, static_cast<off_t>(size)) != 0)
    return "error no memory";
  auto* pixels =
      static_cast<uint32_t*>(mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0));
  if (pixels == MAP_FAILED)
    return "error no memory";
  for (int32_t y = 0; y < h; y++) {
    for (int32_t x = 0; x < w; x++) {
      pixels[static_cast<size_t>(y) * w + x] =
          picture->At(x * picture->Width() / w, y * picture->Height() / h);
    }
  }
  munmap(pixels, size);
  wl_shm_pool* pool = wl_shm_create_pool(g.shm, fd, static_cast<int32_t>(size));
  if (o.buffer != nullptr)
    wl_buffer_destroy(o.buffer);
  o.buffer = wl_shm_pool_create_buffer(pool, 0, w, h, 4 * w, WL_SHM_FORMAT_XRGB8888);
  wl_shm_pool_destroy(pool);
  close(fd);
  wl_surface_attach(o.surface, o.buffer, 0, 0);
  wl_surface_damage_buffer(o.surface, 0, 0, w, h);
  wl_surface_commit(o.surface);
  return wl_display_roundtrip(g.display) < 0 ? "error the compositor went" : "ok";
}

// KWin's screenshot of one output into a PNG; the pipe carries the raw
// pixels the reply describes.
std::string Shot(const std::string& name, const std::string& path, bool cursor) {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0)
    return "error no pipe";
  sd_bus_message* call = nullptr;
  sd_bus_message* reply = nullptr;
  sd_bus_error failure = SD_BUS_ERROR_NULL;
  int r = sd_bus_message_new_method_call(g.bus, &call, "org.kde.KWin", "/org/kde/KWin/ScreenShot2",
                                         "org.kde.KWin.ScreenShot2", "CaptureScreen");
  if (r >= 0)
    r = sd_bus_message_append(call, "sa{sv}h", name.c_str(), 2, "native-resolution", "b", 1,
                              "include-cursor", "b", cursor ? 1 : 0, fds[1]);
  if (r >= 0)
    r = sd_bus_call(g.bus, call, 10000000, &failure, &reply);
  sd_bus_message_unref(call);
  close(fds[1]);
  if (r < 0) {
    const std::string said = std::string("error ") + (failure.name != nullptr ? failure.name : "") +
                             " " + (failure.message != nullptr ? failure.message : "");
    sd_bus_error_free(&failure);
    close(fds[0]);
    return said;
  }
  std::map<std::string, uint32_t> numbers;
  sd_bus_message_enter_container(reply, 'a', "{sv}");
  while (sd_bus_message_enter_container(reply, 'e', "sv") > 0) {
    const char* key = nullptr;
    char type = 0;
    const char* contents = nullptr;
    sd_bus_message_read(reply, "s", &key);
    sd_bus_message_peek_type(reply, &type, &contents);
    if (std::strcmp(contents, "u") == 0) {
      uint32_t v = 0;
      sd_bus_message_read(reply, "v", "u", &v);
      numbers[key] = v;
    } else {
      sd_bus_message_skip(reply, "v");
    }
    sd_bus_message_exit_container(reply);
  }
  sd_bus_message_unref(reply);
  const uint32_t w = numbers["width"], h = numbers["height"], stride = numbers["stride"];
  std::vector<uint8_t> raw(static_cast<size_t>(stride) * h);
  size_t got = 0;
  while (got < raw.size()) {
    const ssize_t n = read(fds[0], raw.data() + got, raw.size() - got);
    if (n <= 0)
      break;
    got += static_cast<size_t>(n);
  }
  close(fds[0]);
  if (w == 0 || got < raw.size() || numbers["format"] < 4 || numbers["format"] > 6)
    return "error the picture came short";
  auto bitmap = bf::Bitmap::Create(static_cast<int32_t>(w), static_cast<int32_t>(h));
  for (uint32_t y = 0; y < h; y++) {
    for (uint32_t x = 0; x < w; x++) {
      uint32_t p = 0;
      std::memcpy(&p, raw.data() + static_cast<size_t>(y) * stride + 4 * x, 4);
      bitmap->Set(static_cast<int32_t>(x), static_cast<int32_t>(y), p & 0xFFFFFFu);
    }
  }
  std::string error;
  if (!bf::WritePng(*bitmap, path, &error))
    return "error " + error;
  return "ok " + std::to_string(w) + " " + std::to_string(h);
}

std::string Run(const std::string& line) {
  std::istringstream in(line);
  std::string verb;
  in >> verb;
  if (verb == "outputs") {
    bf::test::NameOutputs(g.display, g.xdgOutputs, g.outputs);
    std::string names = "ok";
    for (auto& o : g.outputs)
      names += " " + o->name;
    return names;
  }
  if (verb == "transform" || verb == "enable") {
    std::string name;
    int32_t value = 0;
    in >> name >> value;
    const std::string applied =
        Configure(name, [&](kde_output_configuration_v2* c, kde_output_device_v2* d) {
          if (verb == "transform")
            kde_output_configuration_v2_transform(c, d, value);
          else
            kde_output_configuration_v2_enable(c, d, value);
        });
    std::string path;
    if (applied != "ok" || verb != "enable" || value == 0 || !(in >> path))
      return applied;
    // Its desktop before anyone can take a copy of it blank.
    Output* o = Find(name);
    return o == nullptr ? "error " + name + " did not come" : Show(*o, path);
  }
  if (verb == "show" || verb == "shot") {
    std::string name, path, cursor;
    in >> name >> path >> cursor;
    if (verb == "shot")
      return Shot(name, path, cursor == "cursor");
    Output* o = Find(name);
    return o == nullptr ? "error no output " + name : Show(*o, path);
  }
  if (g.input == nullptr)
    return "error no fake input (is the driver named by a desktop entry?)";
  if (verb == "move") {
    double dx = 0, dy = 0;
    in >> dx >> dy;
    org_kde_kwin_fake_input_pointer_motion(g.input, wl_fixed_from_double(dx),
                                           wl_fixed_from_double(dy));
  } else if (verb == "button" || verb == "key") {
    uint32_t code = 0, down = 0;
    in >> code >> down;
    const uint32_t state = down != 0 ? 1 : 0;
    if (verb == "button")
      org_kde_kwin_fake_input_button(g.input, code, state);
    else
      org_kde_kwin_fake_input_keyboard_key(g.input, code, state);
  } else {
    return "error no such command: " + verb;
  }
  return wl_display_roundtrip(g.display) < 0 ? "error the compositor went" : "ok";
}

}  // namespace

int main() {
  g.display = wl_display_connect(nullptr);
  if (g.display == nullptr) {
    std::printf("error cannot connect\n");
    return 1;
  }
  if (sd_bus_open_user(&g.bus) < 0) {
    std::printf("error no session bus\n");
    return 1;
  }
  static const wl_registry_listener kRegistry = {Global, GlobalRemove};
  wl_registry* registry = wl_display_get_registry(g.display);
  wl_registry_add_listener(registry, &kRegistry, nullptr);
  wl_display_roundtrip(g.display);
  if (g.xdgOutputs == nullptr || g.layerShell == nullptr || g.compositor == nullptr ||
      g.shm == nullptr) {
    std::printf("error the compositor lacks xdg-output, the layer shell or shared memory\n");
    return 1;
  }
  bf::test::NameOutputs(g.display, g.xdgOutputs, g.outputs);
  if (g.input != nullptr)
    org_kde_kwin_fake_input_authenticate(g.input, "bubblefish tests", "drives the saver's tests");
  wl_display_roundtrip(g.display);
  return bf::test::ServeCommands(g.display, Run);
}
