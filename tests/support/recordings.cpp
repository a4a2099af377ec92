// What a run records, and recordings decoded (recordings.h).
#include "recordings.h"

#include <gif_lib.h>
#include <gtest/gtest.h>
#include <webp/demux.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include <algorithm>
#include <cmath>
#include <cstring>

#include "harness.h"
#include "platform/virtual/input_script.h"

namespace bf::test {

// Produces the reference that recorder tests compare against, and turns finished recordings back
// into pixels and timings. Watch drives a scripted saver run on the virtual display and samples
// the screen from a peek callback, while the WebP, video and GIF decoders each fill a plain struct
// from an encoded file. WebP and GIF pixels are brought to the same 0x00RRGGBB form so that
// SquaredError can compare them channel by channel; video stays as separate planes, which suits
// Psnr. A decoder that cannot open its input returns its struct with the defaults.
Watched Watch(int32_t width, int32_t height, uint64_t keyMs, const std::string& script) {
  Watched w;
  SaverRun run(VirtualOptions{width, height});
  VirtualDisplay& display = run.Display();
  std::vector<InputEvent> events;
  std::string error;
  EXPECT_TRUE(ParseInputScript(script, "in.txt", &events, &error)) << error;
  for (InputEvent& e : events) {
    display.Schedule(std::move(e));
  }
  run.StopAt(keyMs);
  auto rebuilt = Bitmap::Create(width, height, 0);
  auto whole = Bitmap::Create(width, height, 0);
  bool showing = false;
  uint64_t startUs = 0;
  display.OnPeek([&] {
    // Only the damaged areas are copied into the rebuilt screen, which persists from peek to peek.
    // A change the display did not report therefore stays stale there and shows up in the
    // comparison with the full capture.
    for (const Rect& r : display.TakeDamage()) {
      display.CaptureArea(r, Canvas{rebuilt->View().Row(r.top) + r.left, r.Width(), r.Height(),
                                    rebuilt->View().stride});
    }
    display.CaptureInto(*whole);
    w.peeks++;
    w.damageMisses += std::memcmp(whole->Pixels(), rebuilt->Pixels(),
                                  static_cast<size_t>(width) * height * 4) != 0;
    const uint64_t now = display.NowMicros();
    // Once the window has gone, no more frames are taken even if it shows again; the damage check
    // above still runs.
    if (w.gone) {
      return;
    }
    if (hwndSaver == 0 || !display.IsWindowVisible(hwndSaver)) {
      w.gone = showing;
      return;
    }
    if (!showing) {
      showing = true;
      startUs = now;
      w.startMs = now / 1000;
    }
    // Frame n is due at startUs + n * 40000. With a start at 1000000 and a first later peek at
    // 1090000, frame 0 is taken at the start and frames 1 and 2 both at that peek, from the same
    // screen; frame 3 waits for 1120000.
    while (now < keyMs * 1000 && startUs + w.frames.size() * 40000 <= now) {
      w.frames.push_back(display.Capture());
    }
  });
  EXPECT_EQ(run.Run("/S"), 18);
  // The callback refers to local bitmaps that are destroyed before the run is, so it is detached
  // first.
  display.OnPeek(nullptr);
  // The saver ended before the key: its window went away.
  w.gone = w.gone || (showing && display.NowMicros() < keyMs * 1000);
  return w;
}

DecodedWebp DecodeWebp(const std::string& bytes) {
  DecodedWebp d;
  WebPData data = {reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()};
  WebPAnimDecoderOptions options;
  WebPAnimDecoderOptionsInit(&options);
  // On a little-endian machine, bytes in the order B, G, R, A read as one 0xAARRGGBB integer; the
  // mask below then drops the alpha.
  options.color_mode = MODE_BGRA;
  WebPAnimDecoder* decoder = WebPAnimDecoderNew(&data, &options);
  if (decoder == nullptr) {
    return d;
  }
  WebPAnimInfo info;
  WebPAnimDecoderGetInfo(decoder, &info);
  d.width = static_cast<int>(info.canvas_width);
  d.height = static_cast<int>(info.canvas_height);
  while (WebPAnimDecoderHasMoreFrames(decoder)) {
    uint8_t* pixels = nullptr;
    int timestamp = 0;
    if (!WebPAnimDecoderGetNext(decoder, &pixels, &timestamp)) {
      break;
    }
    std::vector<uint32_t> frame(static_cast<size_t>(d.width) * d.height);
    // The decoder owns this buffer and reuses it for the next frame, hence the copy.
    std::memcpy(frame.data(), pixels, frame.size() * 4);
    for (uint32_t& p : frame) {
      p &= 0xFFFFFF;
    }
    d.frames.push_back(std::move(frame));
    // Timestamps are cumulative end times: two frames of 40 ms give 40 and 80.
    d.endsMs.push_back(timestamp);
  }
  WebPAnimDecoderDelete(decoder);
  return d;
}

DecodedVideo DecodeVideo(const std::string& path) {
  DecodedVideo v;
  AVFormatContext* format = nullptr;
  if (avformat_open_input(&format, path.c_str(), nullptr, nullptr) < 0) {
    return v;
  }
  avformat_find_stream_info(format, nullptr);
  AVStream* stream = format->streams[0];
  const AVCodec* codec = avcodec_find_decoder(stream->codecpar->codec_id);
  AVCodecContext* context = avcodec_alloc_context3(codec);
  avcodec_parameters_to_context(context, stream->codecpar);
  avcodec_open2(context, codec, nullptr);
  v.codec = codec->name;
  v.width = stream->codecpar->width;
  v.height = stream->codecpar->height;
  v.seconds = static_cast<double>(stream->duration) * av_q2d(stream->time_base);
  AVPacket* packet = av_packet_alloc();
  AVFrame* frame = av_frame_alloc();
  // Drains the decoder until it wants more input or has ended, both of which are negative results.
  // Every frame is counted, but only the first has its planes kept.
  auto take = [&] {
    while (avcodec_receive_frame(context, frame) >= 0) {
      if (v.frames++ == 0) {
        for (int p = 0; p < 3; p++) {
          // The chroma planes have half the size each way: 320x240 luma goes with 160x120 for U
          // and V.
          const int w = p == 0 ? v.width : v.width / 2, h = p == 0 ? v.height : v.height / 2;
          for (int y = 0; y < h; y++) {
            // Rows are copied one at a time because linesize may include padding beyond the
            // visible width.
            v.planes[p].insert(v.planes[p].end(), frame->data[p] + y * frame->linesize[p],
                               frame->data[p] + y * frame->linesize[p] + w);
          }
        }
      }
    }
  };
  while (av_read_frame(format, packet) >= 0) {
    avcodec_send_packet(context, packet);
    av_packet_unref(packet);
    take();
  }
  // A null packet flushes the decoder, which may still hold delayed frames; without it the count
  // could fall short.
  avcodec_send_packet(context, nullptr);
  take();
  av_frame_free(&frame);
  av_packet_free(&packet);
  avcodec_free_context(&context);
  avformat_close_input(&format);
  return v;
}

namespace {

// Feeds giflib from memory: UserData points to the string and the read offset, which advances
// here. Near the end it returns fewer bytes than asked, then 0.
int ReadFromString(GifFileType* gif, GifByteType* data, int size) {
  auto* in = static_cast<std::pair<const std::string*, size_t>*>(gif->UserData);
  const int n = static_cast<int>(std::min<size_t>(size, in->first->size() - in->second));
  std::memcpy(data, in->first->data() + in->second, static_cast<size_t>(n));
  in->second += static_cast<size_t>(n);
  return n;
}

uint32_t Rgb(const GifColorType& c) {
  return static_cast<uint32_t>(c.Red) << 16 | static_cast<uint32_t>(c.Green) << 8 | c.Blue;
}

}  // namespace

DecodedGif DecodeGif(const std::string& bytes) {
  DecodedGif d;
  std::pair<const std::string*, size_t> in{&bytes, 0};
  int status = 0;
  GifFileType* gif = DGifOpen(&in, ReadFromString, &status);
  if (gif == nullptr) {
    return d;
  }
  if (DGifSlurp(gif) != GIF_OK || gif->SColorMap == nullptr) {
    DGifCloseFile(gif, &status);
    return d;
  }
  d.width = gif->SWidth;
  d.height = gif->SHeight;
  for (int i = 0; i < gif->SColorMap->ColorCount; i++) {
    d.palette.push_back(Rgb(gif->SColorMap->Colors[i]));
  }
  for (int e = 0; e < gif->ExtensionBlockCount; e++) {
    d.loops = d.loops || (gif->ExtensionBlocks[e].ByteCount == 11 &&
                          std::memcmp(gif->ExtensionBlocks[e].Bytes, "NETSCAPE2.0", 11) == 0);
  }
  // The canvas is carried from image to image, so a transparent pixel keeps the colour an earlier
  // image left there.
  std::vector<uint32_t> canvas(static_cast<size_t>(d.width) * d.height, 0);
  for (int i = 0; i < gif->ImageCount; i++) {
    const SavedImage& image = gif->SavedImages[i];
    GraphicsControlBlock control{};
    // An image without a control block gets a transparent index of -1, which no raster index
    // matches, and a delay of 0.
    DGifSavedExtensionToGCB(gif, i, &control);
    // giflib attaches extensions that precede an image to that image, so a loop marker at the head
    // of the file is found on image 0.
    for (int e = 0; i == 0 && e < image.ExtensionBlockCount; e++) {
      d.loops = d.loops || (image.ExtensionBlocks[e].ByteCount == 11 &&
                            std::memcmp(image.ExtensionBlocks[e].Bytes, "NETSCAPE2.0", 11) == 0);
    }
    const ColorMapObject* map =
        image.ImageDesc.ColorMap != nullptr ? image.ImageDesc.ColorMap : gif->SColorMap;
    const GifImageDesc& at = image.ImageDesc;
    for (int y = 0; y < at.Height; y++) {
      for (int x = 0; x < at.Width; x++) {
        const int index = image.RasterBits[y * at.Width + x];
        if (index != control.TransparentColor) {
          // An image may cover only part of the canvas: on a canvas 10 wide, x 1, y 0 of an image
          // at left 2, top 3 lands at 3 * 10 + 2 + 1 = 33.
          canvas[static_cast<size_t>(at.Top + y) * d.width + at.Left + x] = Rgb(map->Colors[index]);
        }
      }
    }
    d.frames.push_back(canvas);
    d.delays.push_back(control.DelayTime);
  }
  DGifCloseFile(gif, &status);
  return d;
}

int SquaredError(uint32_t a, uint32_t b) {
  int sum = 0;
  // The top byte is ignored. For 0x102030 and 0x112233 the sum is 9 + 4 + 1 = 14.
  for (int shift = 0; shift < 24; shift += 8) {
    const int d = static_cast<int>((a >> shift) & 0xFF) - static_cast<int>((b >> shift) & 0xFF);
    sum += d * d;
  }
  return sum;
}

std::vector<std::string> TopBoxes(const std::string& bytes) {
  std::vector<std::string> boxes;
  size_t at = 0;
  while (at + 8 <= bytes.size()) {
    uint64_t size = 0;
    for (int i = 0; i < 4; i++) {
      size = size << 8 | static_cast<uint8_t>(bytes[at + i]);
    }
    // A 32-bit size of 1 means the real size follows the type as 64 bits, big-endian like the
    // short form.
    if (size == 1 && at + 16 <= bytes.size()) {
      size = 0;
      for (int i = 8; i < 16; i++) {
        size = size << 8 | static_cast<uint8_t>(bytes[at + i]);
      }
    }
    boxes.push_back(bytes.substr(at + 4, 4));
    // The size counts the 8-byte header, so a smaller one cannot lead to a next box; the walk
    // stops with the type already listed.
    if (size < 8) {
      break;
    }
    at += size;
  }
  EXPECT_EQ(at, bytes.size()) << "the boxes fill the file";
  return boxes;
}

double Psnr(const std::vector<uint8_t>& plane, const std::vector<double>& expected) {
  double squared = 0;
  for (size_t i = 0; i < plane.size(); i++) {
    squared += (plane[i] - expected[i]) * (plane[i] - expected[i]);
  }
  // The floor on the mean error keeps identical planes finite, at about 138 dB. An error of 1 in
  // every sample gives about 48 dB.
  return 10 * std::log10(255.0 * 255.0 / std::max(squared / plane.size(), 1e-9));
}

}  // namespace bf::test
