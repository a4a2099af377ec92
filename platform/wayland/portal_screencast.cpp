#include "portal_screencast.h"

#include <fcntl.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>

#include "pipewire_frame.h"
#include "restore_token.h"

namespace bf::wayland {
namespace {

using Clock = std::chrono::steady_clock;

constexpr const char* kPortal = "org.freedesktop.portal.Desktop";
constexpr const char* kPath = "/org/freedesktop/portal/desktop";
constexpr const char* kScreenCast = "org.freedesktop.portal.ScreenCast";
// How long the portal may take over a step that asks nobody (the first
// call may start it), how long the user has to answer its question, and
// how long a cast may take to give its first frame.
constexpr auto kStepWait = std::chrono::seconds(25);
constexpr auto kAnswerWait = std::chrono::minutes(2);
constexpr auto kFrameWait = std::chrono::seconds(5);

constexpr uint32_t kMonitors = 1;
constexpr uint32_t kCursorHidden = 1;
constexpr uint32_t kCursorEmbedded = 2;
constexpr uint32_t kKeptUntilRevoked = 2;

// What the saver says when the portal will ask the user.
constexpr const char* kAsking =
    "bubblefish: GNOME asks once to share the screens with bubblefish: select every monitor "
    "and press Share; the choice is kept\n";

// A shared monitor: PipeWire's node of it, and where the portal says it
// lies on the screen.
struct Stream {
  uint32_t node = 0;
  int32_t x = 0;
  int32_t y = 0;
  int32_t width = 0;
  int32_t height = 0;
  bool placed = false;
};

// A request's Response: its code (0 granted, 1 cancelled by the user, 2
// anything else) and its results.
struct Answer {
  bool came = false;
  uint32_t response = 2;
  sd_bus_message* results = nullptr;
  ~Answer() { sd_bus_message_unref(results); }
};

bool NotThere(const sd_bus_error& e) {
  static const char* const kAbsent[] = {
      "org.freedesktop.DBus.Error.ServiceUnknown", "org.freedesktop.DBus.Error.NameHasNoOwner",
      "org.freedesktop.DBus.Error.UnknownObject",  "org.freedesktop.DBus.Error.UnknownInterface",
      "org.freedesktop.DBus.Error.UnknownMethod",  "org.freedesktop.DBus.Error.UnknownProperty",
      "org.freedesktop.DBus.Error.InvalidArgs"};
  return std::any_of(std::begin(kAbsent), std::end(kAbsent),
                     [&](const char* name) { return sd_bus_error_has_name(&e, name); });
}

// Each entry of the a{sv} at the message's place: `read` is given its key
// and reads or skips its value. Negative when the message is not that.
int ForEachEntry(sd_bus_message* m, const std::function<int(const std::string&)>& read) {
  int r = sd_bus_message_enter_container(m, 'a', "{sv}");
  if (r < 0) {
    return r;
  }
  while ((r = sd_bus_message_enter_container(m, 'e', "sv")) > 0) {
    const char* key = nullptr;
    r = sd_bus_message_read(m, "s", &key);
    if (r < 0 || (r = read(key)) < 0 || (r = sd_bus_message_exit_container(m)) < 0) {
      return r;
    }
  }
  return r < 0 ? r : sd_bus_message_exit_container(m);
}

int ReadStreams(sd_bus_message* m, std::vector<Stream>* streams) {
  int r = sd_bus_message_enter_container(m, 'v', "a(ua{sv})");
  if (r >= 0) {
    r = sd_bus_message_enter_container(m, 'a', "(ua{sv})");
  }
  while (r >= 0 && (r = sd_bus_message_enter_container(m, 'r', "ua{sv}")) > 0) {
    Stream s;
    bool sized = false;
    r = sd_bus_message_read(m, "u", &s.node);
    if (r >= 0) {
      r = ForEachEntry(m, [&](const std::string& key) {
        if (key == "position") {
          s.placed = true;
          return sd_bus_message_read(m, "v", "(ii)", &s.x, &s.y);
        }
        if (key == "size") {
          sized = true;
          return sd_bus_message_read(m, "v", "(ii)", &s.width, &s.height);
        }
        return sd_bus_message_skip(m, "v");
      });
    }
    s.placed = s.placed && sized;
    if (r >= 0) {
      r = sd_bus_message_exit_container(m);
    }
    streams->push_back(s);
  }
  if (r >= 0) {
    r = sd_bus_message_exit_container(m);
  }
  return r < 0 ? r : sd_bus_message_exit_container(m);
}

// A session of the portal on the session bus, closed when it goes.
class Portal {
 public:
  ~Portal() {
    if (!session_.empty()) {
      sd_bus_call_method(bus_, kPortal, session_.c_str(), "org.freedesktop.portal.Session", "Close",
                         nullptr, nullptr, "");
    }
    if (remote_ >= 0) {
      close(remote_);
    }
    sd_bus_flush_close_unref(bus_);
  }

  // False, with `why` empty, when the session has no screen cast portal
  // that shares monitors.
  bool Open(std::string* why) {
    if (sd_bus_open_user(&bus_) < 0) {
      return false;
    }
    sd_bus_set_method_call_timeout(bus_, std::chrono::microseconds(kStepWait).count());
    sd_bus_error e = SD_BUS_ERROR_NULL;
    uint32_t types = 0;
    int r = sd_bus_get_property_trivial(bus_, kPortal, kPath, kScreenCast, "AvailableSourceTypes",
                                        &e, 'u', &types);
    if (r >= 0) {
      r = sd_bus_get_property_trivial(bus_, kPortal, kPath, kScreenCast, "AvailableCursorModes", &e,
                                      'u', &cursorModes_);
    }
    if (r < 0) {
      if (!NotThere(e)) {
        *why = Said("the screen cast portal did not answer", e, r);
      }
      sd_bus_error_free(&e);
      return false;
    }
    if ((types & kMonitors) == 0) {
      *why = "the screen cast portal shares no monitor";
      return false;
    }
    const char* unique = nullptr;
    if (sd_bus_get_unique_name(bus_, &unique) < 0 || unique == nullptr) {
      *why = "the session bus gave the saver no name";
      return false;
    }
    // The requests' paths are made of the caller's name, ':' left out and
    // '.' as '_'.
    for (const char* c = unique + 1; *c != '\0'; c++) {
      sender_ += *c == '.' ? '_' : *c;
    }
    return true;
  }

  // Asks for one cast of every monitor, with the choice kept; the token
  // kept from the last run is given back, and the user is told what to do
  // where there is none.
  bool Start(const std::string& token, std::vector<Stream>* streams, std::string* newToken,
             std::string* why) {
    sd_bus_message* call = NewCall("CreateSession");
    sd_bus_message_append(call, "a{sv}", 2, "handle_token", "s", NextToken().c_str(),
                          "session_handle_token", "s", "bubblefish");
    Answer created;
    if (!Ask(call, kStepWait, &created, why)) {
      return false;
    }
    int r = ForEachEntry(created.results, [&](const std::string& key) {
      const char* path = nullptr;
      if (key != "session_handle") {
        return sd_bus_message_skip(created.results, "v");
      }
      const int read = sd_bus_message_read(created.results, "v", "s", &path);
      session_ = read >= 0 && path != nullptr ? path : "";
      return read;
    });
    if (r < 0 || session_.empty()) {
      *why = "the screen cast portal made no session";
      return false;
    }
    call = NewCall("SelectSources");
    sd_bus_message_append(call, "o", session_.c_str());
    sd_bus_message_open_container(call, 'a', "{sv}");
    sd_bus_message_append(call, "{sv}", "handle_token", "s", NextToken().c_str());
    sd_bus_message_append(call, "{sv}", "types", "u", kMonitors);
    sd_bus_message_append(call, "{sv}", "multiple", "b", 1);
    sd_bus_message_append(call, "{sv}", "persist_mode", "u", kKeptUntilRevoked);
    // The saver draws its own pointer: none in the picture where the
    // portal can leave it out.
    if ((cursorModes_ & (kCursorHidden | kCursorEmbedded)) != 0) {
      sd_bus_message_append(call, "{sv}", "cursor_mode", "u",
                            (cursorModes_ & kCursorHidden) != 0 ? kCursorHidden : kCursorEmbedded);
    }
    if (!token.empty()) {
      sd_bus_message_append(call, "{sv}", "restore_token", "s", token.c_str());
    }
    sd_bus_message_close_container(call);
    Answer selected;
    if (!Ask(call, kStepWait, &selected, why)) {
      return false;
    }
    if (token.empty()) {
      std::fputs(kAsking, stderr);
      std::fflush(stderr);
    }
    call = NewCall("Start");
    sd_bus_message_append(call, "osa{sv}", session_.c_str(), "", 1, "handle_token", "s",
                          NextToken().c_str());
    Answer started;
    if (!Ask(call, kAnswerWait, &started, why)) {
      return false;
    }
    r = ForEachEntry(started.results, [&](const std::string& key) {
      if (key == "streams") {
        return ReadStreams(started.results, streams);
      }
      if (key == "restore_token") {
        const char* text = nullptr;
        const int read = sd_bus_message_read(started.results, "v", "s", &text);
        *newToken = read >= 0 && text != nullptr ? text : "";
        return read;
      }
      return sd_bus_message_skip(started.results, "v");
    });
    if (r < 0 || streams->empty()) {
      *why = "the screen cast portal shared no monitor";
      return false;
    }
    return true;
  }

  // The PipeWire connection that carries the session's casts; -1 with
  // `why` when there is none.
  int Remote(std::string* why) {
    sd_bus_error e = SD_BUS_ERROR_NULL;
    sd_bus_message* reply = nullptr;
    int r = sd_bus_call_method(bus_, kPortal, kPath, kScreenCast, "OpenPipeWireRemote", &e, &reply,
                               "oa{sv}", session_.c_str(), 0);
    int fd = -1;
    if (r >= 0) {
      r = sd_bus_message_read(reply, "h", &fd);
      remote_ = r >= 0 ? fcntl(fd, F_DUPFD_CLOEXEC, 3) : -1;
    }
    if (remote_ < 0) {
      *why = Said("the screen cast portal gave no PipeWire connection", e, r);
    }
    sd_bus_error_free(&e);
    sd_bus_message_unref(reply);
    return remote_;
  }

 private:
  static std::string Said(const std::string& what, const sd_bus_error& e, int r) {
    return what + " (" +
           (e.message != nullptr ? e.message
            : r < 0              ? std::strerror(-r)
                                 : "no answer") +
           ")";
  }

  sd_bus_message* NewCall(const char* method) {
    sd_bus_message* call = nullptr;
    sd_bus_message_new_method_call(bus_, &call, kPortal, kPath, kScreenCast, method);
    return call;
  }

  std::string NextToken() { return "bubblefish" + std::to_string(++requests_); }

  // Sends `call` (taken), whose options end in the handle_token last made,
  // and waits up to `wait` for its request's Response; false with `why`
  // when it failed, was refused or did not come in time.
  bool Ask(sd_bus_message* call, Clock::duration wait, Answer* answer, std::string* why) {
    const std::string handle = "/org/freedesktop/portal/desktop/request/" + sender_ +
                               "/bubblefish" + std::to_string(requests_);
    const char* method = sd_bus_message_get_member(call);
    const std::string step = method != nullptr ? method : "?";
    sd_bus_slot* slot = nullptr;
    const auto onResponse = [](sd_bus_message* m, void* data, sd_bus_error*) {
      auto* a = static_cast<Answer*>(data);
      if (!a->came && sd_bus_message_read(m, "u", &a->response) >= 0) {
        a->results = sd_bus_message_ref(m);
        a->came = true;
      }
      return 0;
    };
    // Asked for before the call, so that an answer that comes at once is
    // not missed.
    int r = sd_bus_match_signal(bus_, &slot, nullptr, handle.c_str(),
                                "org.freedesktop.portal.Request", "Response", onResponse, answer);
    sd_bus_error e = SD_BUS_ERROR_NULL;
    sd_bus_message* reply = nullptr;
    if (r >= 0) {
      r = sd_bus_call(bus_, call, 0, &e, &reply);
    }
    sd_bus_message_unref(call);
    const char* path = nullptr;
    if (r >= 0 && sd_bus_message_read(reply, "o", &path) >= 0 && path != nullptr &&
        handle != path) {
      // A portal older than handle tokens answers on a path of its own.
      sd_bus_slot_unref(slot);
      slot = nullptr;
      r = sd_bus_match_signal(bus_, &slot, nullptr, path, "org.freedesktop.portal.Request",
                              "Response", onResponse, answer);
    }
    const std::string request = path != nullptr ? path : handle;
    sd_bus_message_unref(reply);
    if (r < 0) {
      *why = Said("the screen cast portal refused " + step, e, r);
      sd_bus_error_free(&e);
      sd_bus_slot_unref(slot);
      return false;
    }
    const auto end = Clock::now() + wait;
    while (!answer->came && Clock::now() < end) {
      r = sd_bus_process(bus_, nullptr);
      if (r < 0) {
        break;
      }
      if (r == 0) {
        const auto left = std::chrono::duration_cast<std::chrono::microseconds>(end - Clock::now());
        sd_bus_wait(bus_, static_cast<uint64_t>(std::clamp<int64_t>(left.count(), 1, 100000)));
      }
    }
    sd_bus_slot_unref(slot);
    if (!answer->came) {
      // The question, if one is up, goes with it.
      sd_bus_call_method(bus_, kPortal, request.c_str(), "org.freedesktop.portal.Request", "Close",
                         nullptr, nullptr, "");
      const std::string seconds =
          std::to_string(std::chrono::duration_cast<std::chrono::seconds>(wait).count());
      *why = r < 0 ? "the session bus went away"
             : step == "Start"
                 ? "GNOME's question to share the screens was not answered in " + seconds + " s"
                 : "the screen cast portal gave no answer to " + step + " in " + seconds + " s";
      return false;
    }
    if (answer->response != 0) {
      *why = answer->response == 1
                 ? std::string("the screens were not shared with bubblefish when GNOME asked")
                 : "the screen cast portal refused " + step;
      return false;
    }
    return true;
  }

  sd_bus* bus_ = nullptr;
  std::string sender_;
  std::string session_;
  uint32_t cursorModes_ = 0;
  int requests_ = 0;
  int remote_ = -1;
};

}  // namespace

std::unique_ptr<PortalScreenCast> PortalScreenCast::Open(const std::vector<Output*>& screen,
                                                         std::string* why) {
  why->clear();
  Portal portal;
  if (!portal.Open(why)) {
    return nullptr;
  }
  const std::string path = RestoreTokenPath();
  const std::string token = path.empty() ? "" : ReadRestoreToken(path);
  std::vector<Stream> streams;
  std::string newToken;
  if (!portal.Start(token, &streams, &newToken, why)) {
    return nullptr;
  }
  // Each output is the stream the portal puts where it is; where the portal
  // says nothing of places, one stream for each output, in order.
  std::vector<const Stream*> of;
  std::string unshared;
  for (size_t i = 0; i < screen.size(); i++) {
    const Output& o = *screen[i];
    const Stream* match = nullptr;
    for (const Stream& s : streams) {
      if (s.placed && s.x == o.x && s.y == o.y && s.width == o.logicalWidth &&
          s.height == o.logicalHeight) {
        match = &s;
      }
    }
    if (match == nullptr && streams.size() == screen.size() &&
        std::none_of(streams.begin(), streams.end(), [](const Stream& s) { return s.placed; })) {
      match = &streams[i];
    }
    if (match == nullptr) {
      unshared += (unshared.empty() ? "'" : ", '") + o.connector + "'";
    }
    of.push_back(match);
  }
  // A choice that leaves a monitor out is not kept: the next run asks again.
  if (!unshared.empty()) {
    if (!path.empty()) {
      unlink(path.c_str());
    }
    *why = "the screen cast portal did not share the monitor " + unshared +
           " (share every monitor when GNOME asks)";
    return nullptr;
  }
  if (!newToken.empty() && newToken != token && !path.empty()) {
    std::string error;
    if (!WriteRestoreToken(path, newToken, &error)) {
      std::fprintf(stderr, "bubblefish: %s: GNOME will ask again next time\n", error.c_str());
    }
  }
  const int remote = portal.Remote(why);
  if (remote < 0) {
    return nullptr;
  }
  std::unique_ptr<PortalScreenCast> cast(new PortalScreenCast());
  const auto end = Clock::now() + kFrameWait;
  for (size_t i = 0; i < screen.size(); i++) {
    std::string error;
    auto frame = PipeWireFrame(of[i]->node, remote, end, &error);
    if (!frame) {
      *why = "the screen cast portal gave no copy of the monitor '" + screen[i]->connector + "' (" +
             error + ")";
      return nullptr;
    }
    cast->frames_[screen[i]->connector] = std::move(frame);
  }
  return cast;
}

std::unique_ptr<Bitmap> PortalScreenCast::CopyNamed(const std::string& connector) {
  const auto at = frames_.find(connector);
  if (at == frames_.end()) {
    return nullptr;
  }
  std::unique_ptr<Bitmap> frame = std::move(at->second);
  frames_.erase(at);
  return frame;
}

}  // namespace bf::wayland
