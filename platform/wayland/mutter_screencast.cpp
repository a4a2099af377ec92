/*
 * Takes a still picture of a monitor by running a short Mutter screen cast. Open makes a trial
 * capture on a new session bus connection, which the returned object then owns; CopyNamed repeats
 * the capture for a named monitor. Capture creates a session, records the monitor in it, starts
 * it, waits for the signal that carries the PipeWire node, and hands that node to PipeWireFrame.
 * The session is stopped after the frame has been read or a later step has failed.
 */
#include "mutter_screencast.h"

#include <systemd/sd-bus.h>

#include <chrono>
#include <cstring>

#include "pipewire_frame.h"

namespace bf::wayland {
namespace {

// Serves both as the bus name and as the interface that CreateSession is called on.
constexpr const char* kService = "org.gnome.Mutter.ScreenCast";
constexpr const char* kSession = "org.gnome.Mutter.ScreenCast.Session";
// How long the cast may take to give its first frame.
constexpr auto kFrameWait = std::chrono::seconds(5);

// The object path a call answered with.
std::string PathOf(sd_bus_message* reply) {
  const char* path = nullptr;
  // The text lives in the message: copied before it goes.
  const std::string read =
      sd_bus_message_read(reply, "o", &path) >= 0 && path != nullptr ? path : "";
  // Releases the caller's reply, so it must not be used after this call.
  sd_bus_message_unref(reply);
  return read;
}

}  // namespace

std::unique_ptr<MutterScreenCast> MutterScreenCast::Open(const Output& probe, std::string* why,
                                                         bool* absentOrRefused) {
  why->clear();
  *absentOrRefused = true;
  sd_bus* bus = nullptr;
  if (sd_bus_open_user(&bus) < 0) {
    return nullptr;
  }
  std::unique_ptr<MutterScreenCast> s(new MutterScreenCast(bus));
  std::string errorName, error;
  if (s->Capture(probe.connector, &errorName, &error)) {
    return s;
  }
  if (errorName == "org.freedesktop.DBus.Error.ServiceUnknown" ||
      errorName == "org.freedesktop.DBus.Error.NameHasNoOwner" ||
      errorName == "org.freedesktop.DBus.Error.UnknownObject" ||
      errorName == "org.freedesktop.DBus.Error.UnknownInterface" ||
      errorName == "org.freedesktop.DBus.Error.UnknownMethod") {
    return nullptr;  // not Mutter
  }
  // A refusal by the bus keeps absentOrRefused true although `why` is filled; other failures of a
  // Mutter that is there set it to false.
  const bool denied = errorName == "org.freedesktop.DBus.Error.AccessDenied";
  *absentOrRefused = denied;
  *why =
      "Mutter's screen cast gave no copy of the monitor '" + probe.connector + "'" +
      (error.empty() ? "" : " (" + error + ")") +
      (denied ? ": bubblefish must be let use org.gnome.Mutter.ScreenCast on the session bus" : "");
  return nullptr;
}

MutterScreenCast::~MutterScreenCast() {
  sd_bus_flush_close_unref(bus_);
}

std::unique_ptr<Bitmap> MutterScreenCast::CopyNamed(const std::string& connector) {
  std::string errorName, error;
  return Capture(connector, &errorName, &error);
}

std::unique_ptr<Bitmap> MutterScreenCast::Capture(const std::string& connector,
                                                  std::string* errorName, std::string* error) {
  sd_bus_error failure = SD_BUS_ERROR_NULL;
  // Freeing the error also resets it, so `failure` can serve the next call. The nullptr matters
  // only where it is returned; elsewhere `copy` is already empty.
  const auto failed = [&](int r) {
    *errorName = failure.name != nullptr ? failure.name : "";
    *error = failure.message != nullptr ? failure.message : std::strerror(-r);
    sd_bus_error_free(&failure);
    return nullptr;
  };
  sd_bus_message* reply = nullptr;
  int r = sd_bus_call_method(bus_, kService, "/org/gnome/Mutter/ScreenCast", kService,
                             "CreateSession", &failure, &reply, "a{sv}", 0);
  if (r < 0) {
    // No session exists yet, so there is nothing to stop.
    return failed(r);
  }
  const std::string session = PathOf(reply);
  // The monitor without the pointer in it: the saver draws its own.
  r = sd_bus_call_method(bus_, kService, session.c_str(), kSession, "RecordMonitor", &failure,
                         &reply, "sa{sv}", connector.c_str(), 1, "cursor-mode", "u", 0);
  std::unique_ptr<Bitmap> copy;
  if (r < 0) {
    failed(r);
  } else {
    const std::string stream = PathOf(reply);
    uint32_t node = 0;
    sd_bus_slot* slot = nullptr;
    // The match is set up before Start, because the signal may arrive before Start's reply; it is
    // then queued until sd_bus_process hands it to the callback, which stores the node's number.
    sd_bus_match_signal(
        bus_, &slot, kService, stream.c_str(), "org.gnome.Mutter.ScreenCast.Stream",
        "PipeWireStreamAdded",
        [](sd_bus_message* m, void* data, sd_bus_error*) {
          return sd_bus_message_read(m, "u", static_cast<uint32_t*>(data));
        },
        &node);
    r = sd_bus_call_method(bus_, kService, session.c_str(), kSession, "Start", &failure, nullptr,
                           "");
    // One deadline covers both waits: if the node takes 1 s to come, 4 s are left for the frame.
    const auto end = std::chrono::steady_clock::now() + kFrameWait;
    if (r < 0) {
      failed(r);
    } else {
      while (node == 0 && std::chrono::steady_clock::now() < end) {
        if (sd_bus_process(bus_, nullptr) == 0) {
          // Sleeps at most 50 ms when there is nothing to process, so that the deadline is looked
          // at again.
          sd_bus_wait(bus_, 50000);
        }
      }
      if (node == 0) {
        *error = "no stream came";
      } else {
        // The -1 selects the session's own PipeWire.
        copy = PipeWireFrame(node, -1, end, error);
      }
    }
    // Removes the match while `node`, which its callback writes to, still exists.
    sd_bus_slot_unref(slot);
  }
  sd_bus_call_method(bus_, kService, session.c_str(), kSession, "Stop", &failure, nullptr, "");
  sd_bus_error_free(&failure);
  return copy;
}

}  // namespace bf::wayland
