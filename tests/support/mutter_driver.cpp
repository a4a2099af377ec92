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
//     portal              the screen cast portal's source types (the bus
//                         starts the portal and its backend if need be):
//                         "ok TYPES"
//     idletime            the session's idle time as Mutter's idle monitor
//                         gives it: "ok MILLISECONDS"
//     shield 1|0          stands in for GNOME Shell's screen shield
//                         (org.gnome.ScreenSaver: GetActive, ActiveChanged),
//                         now up or down: "ok"
//     inhibit 1|0         stands in for GNOME's session manager
//                         (org.gnome.SessionManager: IsInhibited), an
//                         application now keeping the session awake or no
//                         longer (InhibitorRemoved): "ok"
//     plug W H            a monitor of W × H plugged in: a virtual one of
//                         Mutter's screen cast (RecordVirtual), there while
//                         the driver streams it: "ok NAME" once its output
//                         has come
//     unplug              the plugged monitor taken away (its cast
//                         stopped): "ok" once its output has gone
//   Anything that fails answers "error WHAT".
#include <pipewire/pipewire.h>
#include <pipewire/thread-loop.h>
#include <poll.h>
#include <spa/param/buffers.h>
#include <spa/param/video/format-utils.h>
#include <systemd/sd-bus.h>
#include <unistd.h>
#include <wayland-client.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "driver_program.h"
#include "platform/record/png_file.h"
#include "platform/wayland/mutter_screencast.h"
#include "xdg-output-client.h"

namespace {

constexpr const char* kScreenCast = "org.gnome.Mutter.ScreenCast";
constexpr const char* kRemoteDesktop = "org.gnome.Mutter.RemoteDesktop";

struct Output {
  uint32_t global = 0;  // the registry's name
  wl_output* output = nullptr;
  zxdg_output_v1* xdg = nullptr;
  std::string name;
};

sd_bus* g_bus = nullptr;
std::string g_remote;  // the remote desktop session, once made

// The compositor's outputs, kept as they come and go.
struct Globals {
  wl_display* display = nullptr;
  zxdg_output_manager_v1* xdgOutputs = nullptr;
  std::vector<std::unique_ptr<Output>> outputs;
};
Globals g_wayland;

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
    bool absent = false;
    g_cast = bf::wayland::MutterScreenCast::Open(of, &why, &absent);
    if (!g_cast)
      return "error " + (why.empty() ? "the session has no screen cast of Mutter's" : why);
  }
  const std::unique_ptr<bf::Bitmap> picture = g_cast->Copy(name);
  std::string error;
  if (!picture)
    return "error no frame of " + name + " came";
  if (!bf::WritePng(*picture, path, &error))
    return "error " + error;
  return "ok " + std::to_string(picture->Width()) + " " + std::to_string(picture->Height());
}

// The plugged monitor: a virtual one of a screen cast, there while its
// stream is read, on a PipeWire loop of its own thread.
struct Plugged {
  std::string session;
  pw_thread_loop* loop = nullptr;
  pw_context* context = nullptr;
  pw_core* core = nullptr;
  pw_stream* stream = nullptr;
  spa_hook hook{};
};
Plugged g_plugged;

// Its frames are taken and given back, so that it goes on drawing.
void OnPluggedProcess(void*) {
  if (pw_buffer* b = pw_stream_dequeue_buffer(g_plugged.stream))
    pw_stream_queue_buffer(g_plugged.stream, b);
}

void OnPluggedParamChanged(void*, uint32_t id, const spa_pod* param) {
  if (param == nullptr || id != SPA_PARAM_Format)
    return;
  uint8_t buffer[256];
  spa_pod_builder b = SPA_POD_BUILDER_INIT(buffer, sizeof buffer);
  const spa_pod* buffers = static_cast<const spa_pod*>(spa_pod_builder_add_object(
      &b, SPA_TYPE_OBJECT_ParamBuffers, SPA_PARAM_Buffers, SPA_PARAM_BUFFERS_dataType,
      SPA_POD_CHOICE_FLAGS_Int((1 << SPA_DATA_MemFd) | (1 << SPA_DATA_MemPtr))));
  pw_stream_update_params(g_plugged.stream, &buffers, 1);
}

void Unstream() {
  if (g_plugged.loop != nullptr) {
    pw_thread_loop_stop(g_plugged.loop);
    if (g_plugged.stream != nullptr)
      pw_stream_destroy(g_plugged.stream);
    if (g_plugged.core != nullptr)
      pw_core_disconnect(g_plugged.core);
    if (g_plugged.context != nullptr)
      pw_context_destroy(g_plugged.context);
    pw_thread_loop_destroy(g_plugged.loop);
  }
  if (!g_plugged.session.empty()) {
    sd_bus_call_method(g_bus, kScreenCast, g_plugged.session.c_str(),
                       "org.gnome.Mutter.ScreenCast.Session", "Stop", nullptr, nullptr, "");
  }
  g_plugged = Plugged{};
}

// Waits, dispatching the compositor's events, until `done` holds; false
// after 10 s or when the compositor goes.
bool WaitForOutputs(const std::function<bool()>& done) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!done()) {
    if (std::chrono::steady_clock::now() > end || wl_display_roundtrip(g_wayland.display) < 0)
      return false;
    bf::test::NameOutputs(g_wayland.display, g_wayland.xdgOutputs, g_wayland.outputs);
    if (!done())
      usleep(20000);
  }
  return true;
}

std::string Plug(int32_t width, int32_t height) {
  if (!g_plugged.session.empty())
    return "error a monitor is plugged already";
  const size_t before = g_wayland.outputs.size();
  sd_bus_error e = SD_BUS_ERROR_NULL;
  sd_bus_message* reply = nullptr;
  int r =
      sd_bus_call_method(g_bus, kScreenCast, "/org/gnome/Mutter/ScreenCast",
                         "org.gnome.Mutter.ScreenCast", "CreateSession", &e, &reply, "a{sv}", 0);
  if (r < 0)
    return Said("CreateSession", &e, r);
  const char* text = nullptr;
  sd_bus_message_read(reply, "o", &text);
  g_plugged.session = text != nullptr ? text : "";
  sd_bus_message_unref(reply);
  r = sd_bus_call_method(g_bus, kScreenCast, g_plugged.session.c_str(),
                         "org.gnome.Mutter.ScreenCast.Session", "RecordVirtual", &e, &reply,
                         "a{sv}", 1, "cursor-mode", "u", 0);
  if (r < 0) {
    const std::string said = Said("RecordVirtual", &e, r);
    Unstream();
    return said;
  }
  sd_bus_message_read(reply, "o", &text);
  const std::string streamPath = text != nullptr ? text : "";
  sd_bus_message_unref(reply);
  uint32_t node = 0;
  sd_bus_slot* slot = nullptr;
  sd_bus_match_signal(
      g_bus, &slot, kScreenCast, streamPath.c_str(), "org.gnome.Mutter.ScreenCast.Stream",
      "PipeWireStreamAdded",
      [](sd_bus_message* m, void* data, sd_bus_error*) {
        return sd_bus_message_read(m, "u", static_cast<uint32_t*>(data));
      },
      &node);
  r = sd_bus_call_method(g_bus, kScreenCast, g_plugged.session.c_str(),
                         "org.gnome.Mutter.ScreenCast.Session", "Start", &e, nullptr, "");
  if (r < 0) {
    sd_bus_slot_unref(slot);
    const std::string said = Said("Start", &e, r);
    Unstream();
    return said;
  }
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (node == 0 && std::chrono::steady_clock::now() < end) {
    if (sd_bus_process(g_bus, nullptr) == 0)
      sd_bus_wait(g_bus, 100000);
  }
  sd_bus_slot_unref(slot);
  if (node == 0) {
    Unstream();
    return "error no stream came";
  }
  // The monitor is made at the size the stream is read at.
  g_plugged.loop = pw_thread_loop_new("bf-plugged", nullptr);
  g_plugged.context = pw_context_new(pw_thread_loop_get_loop(g_plugged.loop), nullptr, 0);
  pw_thread_loop_lock(g_plugged.loop);
  pw_thread_loop_start(g_plugged.loop);
  g_plugged.core = pw_context_connect(g_plugged.context, nullptr, 0);
  if (g_plugged.core != nullptr) {
    static const pw_stream_events kEvents = [] {
      pw_stream_events events{};
      events.version = PW_VERSION_STREAM_EVENTS;
      events.param_changed = OnPluggedParamChanged;
      events.process = OnPluggedProcess;
      return events;
    }();
    g_plugged.stream =
        pw_stream_new(g_plugged.core, "bf-mutter-driver-plugged",
                      pw_properties_new(PW_KEY_MEDIA_TYPE, "Video", PW_KEY_MEDIA_CATEGORY,
                                        "Capture", PW_KEY_MEDIA_ROLE, "Screen", nullptr));
    pw_stream_add_listener(g_plugged.stream, &g_plugged.hook, &kEvents, nullptr);
    uint8_t buffer[1024];
    spa_pod_builder b = SPA_POD_BUILDER_INIT(buffer, sizeof buffer);
    spa_rectangle size = SPA_RECTANGLE(static_cast<uint32_t>(width), static_cast<uint32_t>(height));
    spa_fraction rate = SPA_FRACTION(60, 1), slowest = SPA_FRACTION(0, 1),
                 fastest = SPA_FRACTION(1000, 1);
    const spa_pod* format = static_cast<const spa_pod*>(spa_pod_builder_add_object(
        &b, SPA_TYPE_OBJECT_Format, SPA_PARAM_EnumFormat, SPA_FORMAT_mediaType,
        SPA_POD_Id(SPA_MEDIA_TYPE_video), SPA_FORMAT_mediaSubtype,
        SPA_POD_Id(SPA_MEDIA_SUBTYPE_raw), SPA_FORMAT_VIDEO_format,
        SPA_POD_CHOICE_ENUM_Id(3, SPA_VIDEO_FORMAT_BGRx, SPA_VIDEO_FORMAT_BGRx,
                               SPA_VIDEO_FORMAT_BGRA),
        SPA_FORMAT_VIDEO_size, SPA_POD_Rectangle(&size), SPA_FORMAT_VIDEO_framerate,
        SPA_POD_CHOICE_RANGE_Fraction(&rate, &slowest, &fastest)));
    pw_stream_connect(
        g_plugged.stream, PW_DIRECTION_INPUT, node,
        static_cast<pw_stream_flags>(PW_STREAM_FLAG_AUTOCONNECT | PW_STREAM_FLAG_MAP_BUFFERS),
        &format, 1);
  }
  pw_thread_loop_unlock(g_plugged.loop);
  if (g_plugged.core == nullptr) {
    Unstream();
    return "error cannot connect to PipeWire";
  }
  const auto named = [&] {
    return g_wayland.outputs.size() > before && !g_wayland.outputs.back()->name.empty();
  };
  if (!WaitForOutputs(named)) {
    Unstream();
    return "error the plugged monitor's output did not come";
  }
  return "ok " + g_wayland.outputs.back()->name;
}

std::string Unplug() {
  if (g_plugged.session.empty())
    return "error no monitor is plugged";
  const size_t before = g_wayland.outputs.size();
  Unstream();
  return WaitForOutputs([&] { return g_wayland.outputs.size() < before; })
             ? "ok"
             : "error the plugged monitor's output did not go";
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

std::string Run(const std::string& line) {
  std::istringstream in(line);
  std::string verb;
  in >> verb;
  if (verb == "outputs") {
    std::string names = "ok";
    for (const auto& o : g_wayland.outputs)
      names += " " + o->name;
    return names;
  }
  if (verb == "plug") {
    int32_t width = 0, height = 0;
    in >> width >> height;
    return width > 0 && height > 0 ? Plug(width, height) : "error plug W H";
  }
  if (verb == "unplug")
    return Unplug();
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
  if (verb == "portal") {
    sd_bus_error e = SD_BUS_ERROR_NULL;
    uint32_t types = 0;
    const int r = sd_bus_get_property_trivial(
        g_bus, "org.freedesktop.portal.Desktop", "/org/freedesktop/portal/desktop",
        "org.freedesktop.portal.ScreenCast", "AvailableSourceTypes", &e, 'u', &types);
    return r < 0 ? Said("AvailableSourceTypes", &e, r) : "ok " + std::to_string(types);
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
  pw_init(nullptr, nullptr);
  wl_display* display = wl_display_connect(nullptr);
  if (display == nullptr || sd_bus_open_user(&g_bus) < 0) {
    std::printf("error cannot connect to the compositor and the session bus\n");
    return 1;
  }
  g_wayland.display = display;
  static const wl_registry_listener kRegistry = {
      [](void* data, wl_registry* registry, uint32_t name, const char* interface, uint32_t) {
        auto* g = static_cast<Globals*>(data);
        if (std::strcmp(interface, wl_output_interface.name) == 0) {
          auto o = std::make_unique<Output>();
          o->global = name;
          o->output =
              static_cast<wl_output*>(wl_registry_bind(registry, name, &wl_output_interface, 2));
          g->outputs.push_back(std::move(o));
        } else if (std::strcmp(interface, zxdg_output_manager_v1_interface.name) == 0) {
          g->xdgOutputs = static_cast<zxdg_output_manager_v1*>(
              wl_registry_bind(registry, name, &zxdg_output_manager_v1_interface, 3));
        }
      },
      [](void* data, wl_registry*, uint32_t name) {
        std::erase_if(static_cast<Globals*>(data)->outputs, [name](const auto& o) {
          if (o->global != name)
            return false;
          if (o->xdg != nullptr)
            zxdg_output_v1_destroy(o->xdg);
          wl_output_destroy(o->output);
          return true;
        });
      }};
  wl_registry* registry = wl_display_get_registry(display);
  wl_registry_add_listener(registry, &kRegistry, &g_wayland);
  wl_display_roundtrip(display);
  if (g_wayland.xdgOutputs == nullptr) {
    std::printf("error the compositor has no xdg-output\n");
    return 1;
  }
  bf::test::NameOutputs(display, g_wayland.xdgOutputs, g_wayland.outputs);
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
  const int status = bf::test::ServeCommands(display, Run, bus);
  Unstream();
  return status;
}
