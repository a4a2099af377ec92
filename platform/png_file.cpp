#include "png_file.h"

#include <png.h>

#include <cerrno>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <vector>

#include "output_file.h"

namespace bf {

namespace {

void OnPngError(png_structp png, png_const_charp message) {
  auto* error = static_cast<std::string*>(png_get_error_ptr(png));
  *error = message;
  png_longjmp(png, 1);
}

void OnPngWarning(png_structp, png_const_charp) {}

// Kept apart from anything with a destructor, as libpng returns by longjmp.
bool Encode(FILE* file, const Bitmap& bitmap, std::vector<png_byte>& row, std::string* error) {
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, error, OnPngError, OnPngWarning);
  if (png == nullptr) {
    *error = "cannot start the PNG encoder";
    return false;
  }
  png_infop info = png_create_info_struct(png);
  if (info == nullptr || setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    return false;
  }
  png_init_io(png, file);
  png_set_IHDR(png, info, static_cast<png_uint_32>(bitmap.Width()),
               static_cast<png_uint_32>(bitmap.Height()), 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  for (int32_t y = 0; y < bitmap.Height(); y++) {
    const uint32_t* p = bitmap.Pixels() + static_cast<size_t>(y) * bitmap.Width();
    for (int32_t x = 0; x < bitmap.Width(); x++) {
      row[3 * x] = static_cast<png_byte>(p[x] >> 16);
      row[3 * x + 1] = static_cast<png_byte>(p[x] >> 8);
      row[3 * x + 2] = static_cast<png_byte>(p[x]);
    }
    png_write_row(png, row.data());
  }
  png_write_end(png, info);
  png_destroy_write_struct(&png, &info);
  return true;
}

}  // namespace

namespace {

struct MemoryReader {
  const uint8_t* data;
  size_t size;
  size_t at;
};

void ReadFromMemory(png_structp png, png_bytep out, png_size_t count) {
  auto* r = static_cast<MemoryReader*>(png_get_io_ptr(png));
  if (count > r->size - r->at) {
    png_error(png, "the file ends early (truncated)");
  }
  std::memcpy(out, r->data + r->at, count);
  r->at += count;
}

// The decoding proper. Everything it owns is plain, as libpng returns by
// longjmp; the bitmap is handed in by a callback once the size is known.
bool Decode(MemoryReader* reader, std::string* error, std::unique_ptr<Bitmap>* out,
            std::vector<png_byte>* row) {
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, error, OnPngError, OnPngWarning);
  if (png == nullptr) {
    *error = "cannot start the PNG decoder";
    return false;
  }
  png_infop info = png_create_info_struct(png);
  if (info == nullptr || setjmp(png_jmpbuf(png))) {
    png_destroy_read_struct(&png, &info, nullptr);
    return false;
  }
  png_set_read_fn(png, reader, ReadFromMemory);
  png_set_user_limits(png, 0x7FFFFFFF, 0x7FFFFFFF);
  png_set_chunk_malloc_max(png, 64u << 20);
  png_read_info(png, info);
  const png_uint_32 width = png_get_image_width(png, info);
  const png_uint_32 height = png_get_image_height(png, info);
  if (width > 32767 || height > 32767) {
    *error = "the picture is " + std::to_string(width) + "x" + std::to_string(height) +
             " pixels; a screen can be at most 32767 pixels either way";
    png_destroy_read_struct(&png, &info, nullptr);
    return false;
  }
  // Every form becomes 8-bit RGBA.
  png_set_expand(png);
  png_set_strip_16(png);
  png_set_gray_to_rgb(png);
  png_set_add_alpha(png, 0xFF, PNG_FILLER_AFTER);
  const int passes = png_set_interlace_handling(png);
  png_read_update_info(png, info);
  if (png_get_rowbytes(png, info) != static_cast<size_t>(width) * 4) {
    *error = "unexpected pixel layout";
    png_destroy_read_struct(&png, &info, nullptr);
    return false;
  }
  std::string tooBig;
  if (!BitmapsFit(width, height, 1, &tooBig)) {
    *error = "the picture's " + tooBig;
    png_destroy_read_struct(&png, &info, nullptr);
    return false;
  }
  *out = Bitmap::Create(static_cast<int32_t>(width), static_cast<int32_t>(height), 0);
  if (!*out) {
    *error = "the picture's " + std::to_string(width) + "x" + std::to_string(height) +
             " pixels do not fit in memory";
    png_destroy_read_struct(&png, &info, nullptr);
    return false;
  }
  row->resize(static_cast<size_t>(width) * 4);
  // Interlaced pictures come in several passes over the whole picture, so
  // rows are read into the bitmap as RGBA and composited afterwards.
  auto* pixels = reinterpret_cast<png_bytep>((*out)->Pixels());
  for (int pass = 0; pass < passes; pass++) {
    for (png_uint_32 y = 0; y < height; y++) {
      png_read_row(png, pixels + static_cast<size_t>(y) * width * 4, nullptr);
    }
  }
  png_read_end(png, nullptr);
  png_destroy_read_struct(&png, &info, nullptr);
  return true;
}

}  // namespace

std::unique_ptr<Bitmap> DecodePng(const uint8_t* data, size_t size, const std::string& name,
                                  std::string* error) {
  if (size < 8 || png_sig_cmp(data, 0, 8) != 0) {
    *error = name + ": not a PNG file";
    return nullptr;
  }
  MemoryReader reader{data, size, 0};
  std::unique_ptr<Bitmap> bitmap;
  std::vector<png_byte> row;
  std::string problem;
  if (!Decode(&reader, &problem, &bitmap, &row)) {
    *error = name + ": " + (problem.empty() ? "corrupt PNG" : problem);
    return nullptr;
  }
  // RGBA bytes to 0x00RRGGBB, composited on black.
  uint32_t* p = bitmap->Pixels();
  const size_t count = static_cast<size_t>(bitmap->Width()) * bitmap->Height();
  for (size_t i = 0; i < count; i++) {
    const auto* b = reinterpret_cast<const uint8_t*>(p + i);
    const uint32_t a = b[3];
    const uint32_t r = (b[0] * a + 127) / 255, g = (b[1] * a + 127) / 255,
                   bl = (b[2] * a + 127) / 255;
    p[i] = (r << 16) | (g << 8) | bl;
  }
  return bitmap;
}

std::unique_ptr<Bitmap> ReadPng(const std::string& path, std::string* error) {
  std::string bytes;
  if (!ReadWholeFile(path, &bytes, error)) {
    return nullptr;
  }
  return DecodePng(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), path, error);
}

bool WritePng(const Bitmap& bitmap, OutputFile& out, std::string* error) {
  std::vector<png_byte> row(static_cast<size_t>(bitmap.Width()) * 3);
  if (!Encode(out.Stream(), bitmap, row, error)) {
    *error = "cannot write " + out.Path() + ": " + *error;
    return false;
  }
  return out.Close(error);
}

bool WritePng(const Bitmap& bitmap, const std::string& path, std::string* error) {
  OutputFile out(path);
  return out.Open(error) && WritePng(bitmap, out, error) && out.Commit(error);
}

}  // namespace bf
