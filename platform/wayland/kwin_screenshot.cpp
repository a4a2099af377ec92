/*
 * Copies an output of a KDE session by having KWin write its raw pixels into a pipe. Open connects
 * to the session bus and makes a trial copy; the object it returns owns that connection, and
 * CopyNamed goes through the same Capture. Capture sends the pipe's write end with the call, takes
 * the picture's description from the reply, checks it, and then reads the rows from the pipe into
 * a Bitmap. Nothing but the bus connection is kept from one capture to the next.
 */
#include "kwin_screenshot.h"

#include <fcntl.h>
#include <poll.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

#include <climits>
#include <cstring>
#include <vector>

namespace bf::wayland {
namespace {

constexpr const char* kService = "org.kde.KWin";
constexpr const char* kPath = "/org/kde/KWin/ScreenShot2";
constexpr const char* kInterface = "org.kde.KWin.ScreenShot2";
// How long KWin may take to answer, and then to write a row of the picture.
constexpr uint64_t kCallUs = 5000000;
constexpr int kRowMs = 5000;

// QImage's formats of 32 bits a pixel, 0xAARRGGBB in the machine's order:
// RGB32, ARGB32 and ARGB32 premultiplied (the same on an opaque screen).
bool FourBytesAPixel(uint32_t format) {
  return format == 4 || format == 5 || format == 6;
}

// The real path of this program, as KWin finds it.
std::string OwnPath() {
  char path[PATH_MAX];
  const ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
  // readlink writes no terminating zero, so the string is built from the returned length.
  return n > 0 ? std::string(path, static_cast<size_t>(n)) : std::string("bubblefish");
}

// Reads exactly `size` bytes, waiting at most kRowMs for each piece; false
// when the writer stops or goes first.
bool ReadAll(int fd, uint8_t* to, size_t size) {
  size_t got = 0;
  while (got < size) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, kRowMs) <= 0) {
      return false;
    }
    const ssize_t n = read(fd, to + got, size - got);
    // Zero means that the writer closed its end before `size` bytes had come.
    if (n <= 0) {
      return false;
    }
    got += static_cast<size_t>(n);
  }
  return true;
}

// A field that the reply leaves out keeps its zero or empty default, and Capture refuses each of
// those, so an incomplete description does not pass for a picture.
struct Described {
  std::string type;
  uint32_t width = 0;
  uint32_t height = 0;
  uint32_t stride = 0;
  uint32_t format = 0;
};

// The reply's a{sv}: what the pipe carries.
bool ReadDescription(sd_bus_message* reply, Described* d) {
  if (sd_bus_message_enter_container(reply, 'a', "{sv}") < 0) {
    return false;
  }
  while (sd_bus_message_enter_container(reply, 'e', "sv") > 0) {
    const char* key = nullptr;
    char type = 0;
    const char* contents = nullptr;
    if (sd_bus_message_read(reply, "s", &key) < 0 ||
        sd_bus_message_peek_type(reply, &type, &contents) < 0) {
      return false;
    }
    // The field that the key names, or null for the type's key and for keys not used here.
    uint32_t* number = std::strcmp(key, "width") == 0    ? &d->width
                       : std::strcmp(key, "height") == 0 ? &d->height
                       : std::strcmp(key, "stride") == 0 ? &d->stride
                       : std::strcmp(key, "format") == 0 ? &d->format
                                                         : nullptr;
    int r = 0;
    // A value is taken only when the variant holds the expected type. Anything else is skipped,
    // which still moves the read position past it; the entry cannot be closed before that.
    if (number != nullptr && std::strcmp(contents, "u") == 0) {
      r = sd_bus_message_read(reply, "v", "u", number);
    } else if (std::strcmp(key, "type") == 0 && std::strcmp(contents, "s") == 0) {
      // The text belongs to the reply, which Capture releases before it looks at the type, hence
      // the copy into a std::string.
      const char* text = nullptr;
      r = sd_bus_message_read(reply, "v", "s", &text);
      d->type = text != nullptr ? text : "";
    } else {
      r = sd_bus_message_skip(reply, "v");
    }
    if (r < 0 || sd_bus_message_exit_container(reply) < 0) {
      return false;
    }
  }
  return sd_bus_message_exit_container(reply) >= 0;
}

}  // namespace

std::unique_ptr<KWinScreenshot> KWinScreenshot::Open(const Output& probe, std::string* why) {
  why->clear();
  sd_bus* bus = nullptr;
  if (sd_bus_open_user(&bus) < 0) {
    return nullptr;  // no session bus: no KWin to ask
  }
  // From here the object owns the bus, so the returns below close it too.
  std::unique_ptr<KWinScreenshot> s(new KWinScreenshot(bus));
  std::string errorName, error;
  // The trial picture is dropped at once; it only proves that KWin serves this program and in a
  // form that Capture can read.
  if (s->Capture(probe.connector, &errorName, &error)) {
    return s;
  }
  if (errorName == "org.freedesktop.DBus.Error.ServiceUnknown" ||
      errorName == "org.freedesktop.DBus.Error.NameHasNoOwner" ||
      errorName == "org.freedesktop.DBus.Error.UnknownObject" ||
      errorName == "org.freedesktop.DBus.Error.UnknownMethod" ||
      errorName == "org.freedesktop.DBus.Error.UnknownInterface") {
    return nullptr;  // not KWin, or a KWin without it
  }
  if (errorName == "org.kde.KWin.ScreenShot2.Error.NoAuthorized") {
    *why =
        "KWin's screenshot service refused it: KWin allows it to a program named by a desktop "
        "entry (Exec=" +
        OwnPath() +
        " and X-KDE-DBUS-Restricted-Interfaces=org.kde.KWin.ScreenShot2 in a .desktop file in "
        "~/.local/share/applications, then kbuildsycoca5 or a new login)";
  } else {
    *why = "KWin's screenshot service gave no copy of the output '" + probe.connector + "'" +
           (error.empty() ? "" : " (" + error + ")");
  }
  return nullptr;
}

KWinScreenshot::~KWinScreenshot() {
  sd_bus_flush_close_unref(bus_);
}

std::unique_ptr<Bitmap> KWinScreenshot::CopyNamed(const std::string& connector) {
  // The reason for a failure is dropped here: the caller sees nullptr alone.
  std::string errorName, error;
  return Capture(connector, &errorName, &error);
}

std::unique_ptr<Bitmap> KWinScreenshot::Capture(const std::string& connector,
                                                std::string* errorName, std::string* error) {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) {
    *error = std::strerror(errno);
    return nullptr;
  }
  sd_bus_message* call = nullptr;
  sd_bus_message* reply = nullptr;
  sd_bus_error failure = SD_BUS_ERROR_NULL;
  // Each step runs only if the one before it succeeded, so the one check of r after the cleanup
  // covers them all.
  int r = sd_bus_message_new_method_call(bus_, &call, kService, kPath, kInterface, "CaptureScreen");
  if (r >= 0) {
    // The arguments are the output's name, a dictionary of one entry (native-resolution set to
    // true) and the pipe's write end.
    r = sd_bus_message_append(call, "sa{sv}h", connector.c_str(), 1, "native-resolution", "b", 1,
                              fds[1]);
  }
  if (r >= 0) {
    r = sd_bus_call(bus_, call, kCallUs, &failure, &reply);
  }
  // The message holds a copy of the pipe's end: the picture's end comes only
  // once both are closed.
  sd_bus_message_unref(call);
  close(fds[1]);
  // Without a D-Bus error, as when the call could not be built, the name stays empty and the text
  // comes from the negative errno in r.
  if (r < 0) {
    *errorName = failure.name != nullptr ? failure.name : "";
    *error = failure.message != nullptr ? failure.message : std::strerror(-r);
    sd_bus_error_free(&failure);
    close(fds[0]);
    return nullptr;
  }
  Described d;
  const bool described = ReadDescription(reply, &d);
  sd_bus_message_unref(reply);
  std::unique_ptr<Bitmap> copy;
  // These limits come before any allocation, since the numbers come from another process. A row
  // must hold its pixels: a width of 1920 needs a stride of at least 7680, as 7679 / 4 gives 1919.
  // The upper limit keeps the row buffer within 262144 bytes.
  if (!described || d.type != "raw" || !FourBytesAPixel(d.format) || d.width < 1 || d.height < 1 ||
      d.width > 32768 || d.height > 32768 || d.stride / 4 < d.width || d.stride > 8 * 32768) {
    *error = "a picture of a kind the saver does not read";
  } else if (!(copy = Bitmap::Create(static_cast<int32_t>(d.width), static_cast<int32_t>(d.height),
                                     0))) {
    *error = "no memory for the copy";
  } else {
    // Whole strides are read, padding included, or the next row would start at the wrong byte.
    // With a width of 1366 and a stride of 5504, 5464 bytes are copied and 40 dropped.
    std::vector<uint8_t> row(d.stride);
    for (uint32_t y = 0; y < d.height && copy; y++) {
      if (!ReadAll(fds[0], row.data(), row.size())) {
        *error = "the picture ended early";
        copy.reset();
        break;
      }
      uint32_t* to = copy->Pixels() + static_cast<size_t>(y) * d.width;
      std::memcpy(to, row.data(), 4 * static_cast<size_t>(d.width));
      // Clears the top byte, alpha or unused, so 0xFF102030 is stored as 0x00102030.
      for (uint32_t x = 0; x < d.width; x++) {
        to[x] &= 0x00FFFFFFu;
      }
    }
  }
  close(fds[0]);
  return copy;
}

}  // namespace bf::wayland
