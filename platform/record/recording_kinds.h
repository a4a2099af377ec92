// The kinds of recording behind Recording::Open, each in a file of its own.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "recording.h"

namespace bf {

std::unique_ptr<Recording> OpenWebpRecording(const std::string& path, int32_t width, int32_t height,
                                             const RecordingOptions& options, std::string* error);
Recording::Memory WebpRecordingMemory(int32_t width, int32_t height,
                                      const RecordingOptions& options);

// The largest side each kind can have.
constexpr int32_t kMaxWebpSide = 16383;
constexpr int32_t kMaxMp4Side = 16384;

std::unique_ptr<Recording> OpenMp4Recording(const std::string& path, int32_t width, int32_t height,
                                            const RecordingOptions& options, std::string* error);
Recording::Memory Mp4RecordingMemory(int32_t width, int32_t height);

std::unique_ptr<Recording> OpenGifRecording(const std::string& path, int32_t width, int32_t height,
                                            const RecordingOptions& options, std::string* error);
Recording::Memory GifRecordingMemory(int32_t width, int32_t height);

// From now on the allocator keeps what is freed for the next allocation
// rather than giving it back to the system and taking it again: a
// recording frees and allocates its frames' buffers over and over.
void KeepFreedMemory();

// Copies the areas of `changed` (the whole of it the first time) from the
// source into `into`, a bitmap of the screen's size.
void UpdateFromSource(const FrameSource& source, std::span<const Rect> changed, bool first,
                      Bitmap& into);

}  // namespace bf
