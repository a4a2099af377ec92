// The tests' hands and eyes on a headless Mutter: a client of its session
// bus that presses keys and moves the pointer through Mutter's remote
// desktop service, and reads an output's pixels as one frame of a screen
// cast of it, read as the saver reads it (Mutter's ScreenCast, the frame
// through PipeWire: platform/wayland/mutter_screencast.h). Run as the
// compositor's user (Mutter in mutter.h starts it).
//
//   bf-mutter-driver      reads one command a line, answers one line each:
//     outputs             "ok NAME..." (the outputs' names, as xdg-output
//                         gives them)
//     keyboard            makes the remote desktop's keyboard and pointer,
//                         pressing and letting go Shift once and moving the
//                         pointer by (1, 0): "ok"
//     move DX DY          the pointer moved by (DX, DY): "ok"
//     button CODE 1|0     a button (Linux's code, 272 the left) down or up
//     key CODE 1|0        a key (Linux's code, 45 for X) down or up
//     shot NAME PNG       one frame of NAME at its real pixels into PNG:
//                         "ok W H"
//     idletime            the session's idle time as Mutter's idle monitor
//                         gives it: "ok MILLISECONDS"
//     shield 1|0          stands in for GNOME Shell's screen shield
//                         (org.gnome.ScreenSaver: GetActive, ActiveChanged),
//                         now up or down: "ok"
//     inhibit 1|0         stands in for GNOME's session manager
//                         (org.gnome.SessionManager: IsInhibited), an
//                         application now keeping the session awake or no
//                         longer (InhibitorRemoved): "ok"
//   Anything that fails answers "error WHAT".
#include <poll.h>
#include <systemd/sd-bus.h>
#include <unistd.h>
#include <wayland-client.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "driver_program.h"
#include "platform/record/png_file.h"
#include "platform/wayland/mutter_screencast.h"
#include "xdg-output-client.h"

namespace {

constexpr const char* kRemoteDesktop = "org.gnome.Mutter.RemoteDesktop";

struct Output {
  wl_output* output = nullptr;
  zxdg_output_v1* xdg = nullptr;
  std::string name;
};

sd_bus* g_bus = nullptr;
std::string g_remote;  // the remote desktop session, once made

std::string Said(const std::string& what, sd_bus_error* e, int r) {
  std::string said = "error " + what + ": " +
                     (e->name != nullptr ? std::string(e->name) + " " : "") +
                     (e->message != nullptr ? e->message : std::strerror(-r));
  sd_bus_error_free(e);
  return said;
}

// Calls a method of the remote desktop session with the arguments given.
template <typename... Args>
std::string Notify(const char* method, const char* signature, Args... args) {
  if (g_remote.empty())
    return "error no keyboard yet";
  sd_bus_error e = SD_BUS_ERROR_NULL;
  const int r = sd_bus_call_method(g_bus, kRemoteDesktop, g_remote.c_str(),
                                   "org.gnome.Mutter.RemoteDesktop.Session", method, &e, nullptr,
                                   signature, args...);
  return r < 0 ? Said(method, &e, r) : "ok";
}

std::string Keyboard() {
  sd_bus_error e = SD_BUS_ERROR_NULL;
  sd_bus_message* reply = nullptr;
  int r = sd_bus_call_method(g_bus, kRemoteDesktop, "/org/gnome/Mutter/RemoteDesktop",
                             "org.gnome.Mutter.RemoteDesktop", "CreateSession", &e, &reply, "");
  if (r < 0)
    return Said("CreateSession", &e, r);
  const char* path = nullptr;
  sd_bus_message_read(reply, "o", &path);
  g_remote = path != nullptr ? path : "";
  sd_bus_message_unref(reply);
  r = sd_bus_call_method(g_bus, kRemoteDesktop, g_remote.c_str(),
                         "org.gnome.Mutter.RemoteDesktop.Session", "Start", &e, nullptr, "");
  if (r < 0)
    return Said("Start", &e, r);
  // The seat has a keyboard once a key of it has been pressed.
  constexpr uint32_t kShift = 42;
  const std::string down = Notify("NotifyKeyboardKeycode", "ub", kShift, 1);
  const std::string up = down != "ok" ? down : Notify("NotifyKeyboardKeycode", "ub", kShift, 0);
  // And a pointer once it has moved: a client that starts later finds it
  // on the seat, binds it at once and is told when the pointer comes onto
  // its window.
  return up != "ok" ? up : Notify("NotifyPointerMotionRelative", "dd", 1.0, 0.0);
}

// The saver's own copy of the screen on GNOME: one frame of a screen cast
// of the monitor, the pointer left out; opened on the first shot (which its
// opening reads once already).
std::unique_ptr<bf::wayland::MutterScreenCast> g_cast;

std::string Shot(const std::string& name, const std::string& path) {
  bf::wayland::Output of;
  of.connector = name;
  if (!g_cast) {
    std::string why;
    g_cast = bf::wayland::MutterScreenCast::Open(of, &why);
    if (!g_cast)
      return "error " + (why.empty() ? "the session has no screen cast of Mutter's" : why);
  }
  const std::unique_ptr<bf::Bitmap> picture = g_cast->Copy(of);
  std::string error;
  if (!picture)
    return "error no frame of " + name + " came";
  if (!bf::WritePng(*picture, path, &error))
    return "error " + error;
  return "ok " + std::to_string(picture->Width()) + " " + std::to_string(picture->Height());
}

// GNOME Shell's screen shield and GNOME's session manager as the tests
// set them.
bool g_shield = false;
bool g_inhibited = false;
bool g_served = false;

int GetActive(sd_bus_message* m, void*, sd_bus_error*) {
  return sd_bus_reply_method_return(m, "b", g_shield);
}
int IsInhibited(sd_bus_message* m, void*, sd_bus_error*) {
  uint32_t flags = 0;
  sd_bus_message_read(m, "u", &flags);
  return sd_bus_reply_method_return(m, "b", g_inhibited && (flags & 8) != 0);
}

const sd_bus_vtable kShield[] = {
    SD_BUS_VTABLE_START(0),
    SD_BUS_METHOD("GetActive", "", "b", GetActive, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_SIGNAL("ActiveChanged", "b", 0),
    SD_BUS_VTABLE_END,
};
const sd_bus_vtable kSession[] = {
    SD_BUS_VTABLE_START(0),
    SD_BUS_METHOD("IsInhibited", "u", "b", IsInhibited, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_SIGNAL("InhibitorRemoved", "o", 0),
    SD_BUS_VTABLE_END,
};

std::string Serve() {
  if (g_served)
    return "ok";
  int r = sd_bus_add_object_vtable(g_bus, nullptr, "/org/gnome/ScreenSaver",
                                   "org.gnome.ScreenSaver", kShield, nullptr);
  if (r >= 0)
    r = sd_bus_add_object_vtable(g_bus, nullptr, "/org/gnome/SessionManager",
                                 "org.gnome.SessionManager", kSession, nullptr);
  if (r >= 0)
    r = sd_bus_request_name(g_bus, "org.gnome.ScreenSaver", 0);
  if (r >= 0)
    r = sd_bus_request_name(g_bus, "org.gnome.SessionManager", 0);
  if (r < 0)
    return std::string("error cannot stand in for GNOME's services: ") + std::strerror(-r);
  g_served = true;
  return "ok";
}

std::string Run(const std::string& line, const std::vector<std::unique_ptr<Output>>& outputs) {
  std::istringstream in(line);
  std::string verb;
  in >> verb;
  if (verb == "outputs") {
    std::string names = "ok";
    for (const auto& o : outputs)
      names += " " + o->name;
    return names;
  }
  if (verb == "keyboard")
    return Keyboard();
  if (verb == "shield" || verb == "inhibit") {
    int on = 0;
    in >> on;
    const std::string served = Serve();
    if (served != "ok")
      return served;
    int r;
    if (verb == "shield") {
      g_shield = on != 0;
      r = sd_bus_emit_signal(g_bus, "/org/gnome/ScreenSaver", "org.gnome.ScreenSaver",
                             "ActiveChanged", "b", g_shield);
    } else {
      g_inhibited = on != 0;
      r = g_inhibited
              ? 0
              : sd_bus_emit_signal(g_bus, "/org/gnome/SessionManager", "org.gnome.SessionManager",
                                   "InhibitorRemoved", "o", "/org/gnome/SessionManager/Inhibitor1");
    }
    sd_bus_flush(g_bus);
    return r < 0 ? std::string("error ") + std::strerror(-r) : "ok";
  }
  if (verb == "idletime") {
    sd_bus_error e = SD_BUS_ERROR_NULL;
    sd_bus_message* reply = nullptr;
    const int r = sd_bus_call_method(g_bus, "org.gnome.Mutter.IdleMonitor",
                                     "/org/gnome/Mutter/IdleMonitor/Core",
                                     "org.gnome.Mutter.IdleMonitor", "GetIdletime", &e, &reply, "");
    if (r < 0)
      return Said("GetIdletime", &e, r);
    uint64_t ms = 0;
    sd_bus_message_read(reply, "t", &ms);
    sd_bus_message_unref(reply);
    return "ok " + std::to_string(ms);
  }
  if (verb == "shot") {
    std::string name, path;
    in >> name >> path;
    return Shot(name, path);
  }
  if (verb == "move") {
    double dx = 0, dy = 0;
    in >> dx >> dy;
    return Notify("NotifyPointerMotionRelative", "dd", dx, dy);
  }
  if (verb == "button" || verb == "key") {
    uint32_t code = 0, down = 0;
    in >> code >> down;
    return verb == "button"
               ? Notify("NotifyPointerButton", "ib", static_cast<int32_t>(code), down != 0)
               : Notify("NotifyKeyboardKeycode", "ub", code, down != 0);
  }
  return "error no such command: " + verb;
}

}  // namespace

int main() {
  wl_display* display = wl_display_connect(nullptr);
  if (display == nullptr || sd_bus_open_user(&g_bus) < 0) {
    std::printf("error cannot connect to the compositor and the session bus\n");
    return 1;
  }
  struct Globals {
    zxdg_output_manager_v1* xdgOutputs = nullptr;
    std::vector<std::unique_ptr<Output>> outputs;
  } globals;
  static const wl_registry_listener kRegistry = {
      [](void* data, wl_registry* registry, uint32_t name, const char* interface, uint32_t) {
        auto* g = static_cast<Globals*>(data);
        if (std::strcmp(interface, wl_output_interface.name) == 0) {
          auto o = std::make_unique<Output>();
          o->output =
              static_cast<wl_output*>(wl_registry_bind(registry, name, &wl_output_interface, 2));
          g->outputs.push_back(std::move(o));
        } else if (std::strcmp(interface, zxdg_output_manager_v1_interface.name) == 0) {
          g->xdgOutputs = static_cast<zxdg_output_manager_v1*>(
              wl_registry_bind(registry, name, &zxdg_output_manager_v1_interface, 3));
        }
      },
      [](void*, wl_registry*, uint32_t) {}};
  wl_registry* registry = wl_display_get_registry(display);
  wl_registry_add_listener(registry, &kRegistry, &globals);
  wl_display_roundtrip(display);
  if (globals.xdgOutputs == nullptr) {
    std::printf("error the compositor has no xdg-output\n");
    return 1;
  }
  bf::test::NameOutputs(display, globals.xdgOutputs, globals.outputs);
  // The calls the bus has for the services the driver stands in for are
  // answered between commands.
  const bf::test::EventSource bus = {
      [] {
        while (sd_bus_process(g_bus, nullptr) > 0) {
        }
      },
      [] {
        return pollfd{sd_bus_get_fd(g_bus), static_cast<short>(sd_bus_get_events(g_bus)), 0};
      }};
  return bf::test::ServeCommands(
      display, [&](const std::string& line) { return Run(line, globals.outputs); }, bus);
}
