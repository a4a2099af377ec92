/*
 * Connects to PipeWire, receives a stream until one buffer with pixels has come, and copies that
 * buffer into a Bitmap. PipeWireFrame sets up the connection, offers the formats it can read and
 * turns the loop itself; the callbacks run inside that loop and report through a shared Frame.
 * OnParamChanged must accept a format before OnProcess takes a picture, since the size comes from
 * there. The loop ends at a picture, a failure or the deadline, and the PipeWire objects are then
 * taken down in the reverse order of their making.
 */
#include "pipewire_frame.h"

#include <fcntl.h>
#include <pipewire/pipewire.h>
#include <spa/param/buffers.h>
#include <spa/param/video/format-utils.h>

#include <cstring>

namespace bf::wayland {
namespace {

// The stream's format, then the first of its buffers that holds pixels.
struct Frame {
  pw_stream* stream = nullptr;
  // Zero until a format has been accepted, which OnProcess tests before it copies.
  int32_t width = 0;
  int32_t height = 0;
  // Ends the wait early: the format is unusable or the bitmap could not be made.
  bool failed = false;
  std::unique_ptr<Bitmap> picture;
};

void OnParamChanged(void* data, uint32_t id, const spa_pod* param) {
  auto* f = static_cast<Frame*>(data);
  // A null param clears the format and is not a failure.
  if (param == nullptr || id != SPA_PARAM_Format) {
    return;
  }
  spa_video_info_raw info{};
  if (spa_format_video_raw_parse(param, &info) < 0 ||
      (info.format != SPA_VIDEO_FORMAT_BGRx && info.format != SPA_VIDEO_FORMAT_BGRA) ||
      info.size.width < 1 || info.size.height < 1 || info.size.width > 32768 ||
      info.size.height > 32768) {
    f->failed = true;
    return;
  }
  f->width = static_cast<int32_t>(info.size.width);
  f->height = static_cast<int32_t>(info.size.height);
  // Shared memory the saver maps, never a GPU's buffer.
  uint8_t buffer[256];
  spa_pod_builder b = SPA_POD_BUILDER_INIT(buffer, sizeof buffer);
  const spa_pod* buffers = static_cast<const spa_pod*>(spa_pod_builder_add_object(
      &b, SPA_TYPE_OBJECT_ParamBuffers, SPA_PARAM_Buffers, SPA_PARAM_BUFFERS_dataType,
      SPA_POD_CHOICE_FLAGS_Int((1 << SPA_DATA_MemFd) | (1 << SPA_DATA_MemPtr))));
  pw_stream_update_params(f->stream, &buffers, 1);
}

void OnProcess(void* data) {
  auto* f = static_cast<Frame*>(data);
  pw_buffer* b = pw_stream_dequeue_buffer(f->stream);
  if (b == nullptr) {
    return;
  }
  // BGRx and BGRA are packed, so the first data block holds the whole picture. The test below also
  // passes over a negative stride and rows that would run past the block: 1920 by 1080 at a stride
  // of 7680 needs 8294400 bytes after the offset.
  const spa_data& d = b->buffer->datas[0];
  // A buffer without pixels (the cursor moved alone) is passed over.
  if (!f->picture && !f->failed && f->width > 0 && d.data != nullptr && d.chunk != nullptr &&
      d.chunk->size > 0 && d.chunk->stride >= 4 * f->width &&
      static_cast<uint64_t>(d.chunk->offset) + static_cast<uint64_t>(d.chunk->stride) * f->height <=
          d.maxsize) {
    f->picture = Bitmap::Create(f->width, f->height, 0);
    if (!f->picture) {
      f->failed = true;
    } else {
      const auto* rows = static_cast<const uint8_t*>(d.data) + d.chunk->offset;
      for (int32_t y = 0; y < f->height; y++) {
        uint32_t* to = f->picture->Pixels() + static_cast<size_t>(y) * f->width;
        // BGRx in memory is 0x..RRGGBB read as a word on a little-endian
        // machine.
        std::memcpy(to, rows + static_cast<size_t>(y) * d.chunk->stride,
                    4 * static_cast<size_t>(f->width));
        // Clears the fourth byte, which is alpha in BGRA and undefined in BGRx: 0xFF336699 becomes
        // 0x00336699.
        for (int32_t x = 0; x < f->width; x++) {
          to[x] &= 0x00FFFFFFu;
        }
      }
    }
  }
  // A dequeued buffer goes back whether it was used or not; otherwise the stream would run out of
  // buffers.
  pw_stream_queue_buffer(f->stream, b);
}

}  // namespace

std::unique_ptr<Bitmap> PipeWireFrame(uint32_t node, int remote,
                                      std::chrono::steady_clock::time_point end,
                                      std::string* error) {
  // A static's initialiser runs once per process, even if several threads arrive here together.
  static const bool initialised = [] {
    pw_init(nullptr, nullptr);
    return true;
  }();
  (void)initialised;
  pw_main_loop* loop = pw_main_loop_new(nullptr);
  if (loop == nullptr) {
    *error = "no PipeWire loop";
    return nullptr;
  }
  pw_context* context = pw_context_new(pw_main_loop_get_loop(loop), nullptr, 0);
  pw_core* core = nullptr;
  if (context != nullptr && remote < 0) {
    core = pw_context_connect(context, nullptr, 0);
  } else if (context != nullptr) {
    // The connection handed over stays the caller's: PipeWire closes a
    // copy of it.
    const int fd = fcntl(remote, F_DUPFD_CLOEXEC, 3);
    core = fd >= 0 ? pw_context_connect_fd(context, fd, nullptr, 0) : nullptr;
  }
  Frame f;
  if (core == nullptr) {
    *error = "cannot connect to PipeWire";
  } else {
    // Static because the listener keeps a pointer to this table rather than a copy.
    static const pw_stream_events kEvents = [] {
      pw_stream_events events{};
      events.version = PW_VERSION_STREAM_EVENTS;
      events.param_changed = OnParamChanged;
      events.process = OnProcess;
      return events;
    }();
    f.stream = pw_stream_new(core, "bubblefish",
                             pw_properties_new(PW_KEY_MEDIA_TYPE, "Video", PW_KEY_MEDIA_CATEGORY,
                                               "Capture", PW_KEY_MEDIA_ROLE, "Screen", nullptr));
    // The stream links to this hook, so the hook has to last until pw_stream_destroy below.
    spa_hook hook{};
    pw_stream_add_listener(f.stream, &hook, &kEvents, &f);
    uint8_t buffer[1024];
    spa_pod_builder b = SPA_POD_BUILDER_INIT(buffer, sizeof buffer);
    spa_rectangle size = SPA_RECTANGLE(1920, 1080), least = SPA_RECTANGLE(1, 1),
                  most = SPA_RECTANGLE(32768, 32768);
    spa_fraction rate = SPA_FRACTION(0, 1), slowest = SPA_FRACTION(0, 1),
                 fastest = SPA_FRACTION(1000, 1);
    // The first value of each choice is the preferred one and the rest are the alternatives, which
    // is why BGRx stands twice among three. The ranges give default, least and most; a rate of 0/1
    // stands for a variable frame rate.
    const spa_pod* format = static_cast<const spa_pod*>(spa_pod_builder_add_object(
        &b, SPA_TYPE_OBJECT_Format, SPA_PARAM_EnumFormat, SPA_FORMAT_mediaType,
        SPA_POD_Id(SPA_MEDIA_TYPE_video), SPA_FORMAT_mediaSubtype,
        SPA_POD_Id(SPA_MEDIA_SUBTYPE_raw), SPA_FORMAT_VIDEO_format,
        SPA_POD_CHOICE_ENUM_Id(3, SPA_VIDEO_FORMAT_BGRx, SPA_VIDEO_FORMAT_BGRx,
                               SPA_VIDEO_FORMAT_BGRA),
        SPA_FORMAT_VIDEO_size, SPA_POD_CHOICE_RANGE_Rectangle(&size, &least, &most),
        SPA_FORMAT_VIDEO_framerate, SPA_POD_CHOICE_RANGE_Fraction(&rate, &slowest, &fastest)));
    // MAP_BUFFERS has PipeWire map the shared memory; without it d.data could be null in OnProcess
    // and no frame would be taken.
    pw_stream_connect(
        f.stream, PW_DIRECTION_INPUT, node,
        static_cast<pw_stream_flags>(PW_STREAM_FLAG_AUTOCONNECT | PW_STREAM_FLAG_MAP_BUFFERS),
        &format, 1);
    // The callbacks run on this thread within pw_loop_iterate, so `f` needs no lock. Each turn
    // waits at most 50 ms for events, which keeps the deadline in view.
    while (!f.picture && !f.failed && std::chrono::steady_clock::now() < end) {
      pw_loop_iterate(pw_main_loop_get_loop(loop), 50);
    }
    if (!f.picture) {
      *error = f.failed ? "the screen cast came in a form the saver does not read"
                        : "the screen cast gave no frame";
    }
    pw_stream_destroy(f.stream);
    pw_core_disconnect(core);
  }
  // Reached with a null context when its creation failed; the loop goes last because the context
  // runs on it.
  if (context != nullptr) {
    pw_context_destroy(context);
  }
  pw_main_loop_destroy(loop);
  // A member of a local is not moved by a plain return, hence the std::move; the result is null
  // when no picture came.
  return std::move(f.picture);
}

}  // namespace bf::wayland
