#include "png_file.h"

#include <png.h>

#include <sys/stat.h>

#include <cerrno>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <vector>

#include "platform/system/memory.h"
#include "platform/system/output_file.h"
#include "platform/system/quote.h"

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

// Where the bytes come from: memory, or a stream read as libpng asks.
struct Source {
  const uint8_t* data = nullptr;  // memory, when file is null
  size_t size = 0;                // the whole input's size, 0 if it cannot be told
  size_t at = 0;
  FILE* file = nullptr;
};

void ReadFromSource(png_structp png, png_bytep out, png_size_t count) {
  auto* s = static_cast<Source*>(png_get_io_ptr(png));
  if (s->file != nullptr) {
    if (std::fread(out, 1, count, s->file) != count) {
      png_error(png, std::ferror(s->file) != 0 ? std::strerror(errno)
                                               : "the file ends early (truncated)");
    }
    return;
  }
  if (count > s->size - s->at) {
    png_error(png, "the file ends early (truncated)");
  }
  std::memcpy(out, s->data + s->at, count);
  s->at += count;
}

// The fewest bytes that can hold the compressed rows of a picture: deflate
// makes at most 1032 bytes of 1.
uint64_t LeastCompressedSize(png_uint_32 width, png_uint_32 height, int bitsPerPixel) {
  const uint64_t rowBytes = (static_cast<uint64_t>(width) * bitsPerPixel + 7) / 8;
  return height * (1 + rowBytes) / 1032;
}

// The decoding proper. Everything it owns is plain, as libpng returns by
// longjmp; the bitmap is handed in once the size is known and accepted.
bool Decode(Source* source, const PngSizeCheck& check, std::string* error,
            std::unique_ptr<Bitmap>* out) {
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
  png_set_read_fn(png, source, ReadFromSource);
  png_set_sig_bytes(png, static_cast<int>(source->at));
  png_set_user_limits(png, 0x7FFFFFFF, 0x7FFFFFFF);
  // Only the chunks that make the pixels are kept: text, profiles and the
  // like are skipped unread, so no chunk but the rows costs memory.
  png_set_keep_unknown_chunks(png, PNG_HANDLE_CHUNK_NEVER, nullptr, -1);
  png_set_chunk_malloc_max(png, 8u << 20);
  // One rule for every chunk: a bad CRC refuses the file, whether the chunk
  // makes pixels or would only have been skipped.
  png_set_crc_action(png, PNG_CRC_ERROR_QUIT, PNG_CRC_ERROR_QUIT);
  png_read_info(png, info);
  const png_uint_32 width = png_get_image_width(png, info);
  const png_uint_32 height = png_get_image_height(png, info);
  if (width > 32767 || height > 32767) {
    *error = "the picture is " + std::to_string(width) + "x" + std::to_string(height) +
             " pixels; a screen can be at most 32767 pixels either way";
    png_destroy_read_struct(&png, &info, nullptr);
    return false;
  }
  const std::string size = std::to_string(width) + "x" + std::to_string(height);
  const int fileBits = png_get_bit_depth(png, info) * png_get_channels(png, info);
  if (source->size != 0 && source->size < LeastCompressedSize(width, height, fileBits)) {
    *error = "the file ends early (truncated): its " + std::to_string(source->size) +
             " bytes cannot hold the " + size + " pixels its header declares";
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
  const uint64_t need = PngDecodeBytes(static_cast<int32_t>(width), static_cast<int32_t>(height));
  const bool accepted =
      check ? check(static_cast<int32_t>(width), static_cast<int32_t>(height), need, error)
            : MemoryFits(need, "the picture's " + size + " pixels", error);
  if (!accepted) {
    png_destroy_read_struct(&png, &info, nullptr);
    return false;
  }
  *out = Bitmap::Create(static_cast<int32_t>(width), static_cast<int32_t>(height), 0);
  if (!*out) {
    *error = "not enough memory for the picture's " + size + " pixels";
    png_destroy_read_struct(&png, &info, nullptr);
    return false;
  }
  // Rows are read straight into the bitmap as RGBA (interlaced pictures in
  // several passes over it) and composited afterwards: no other copy.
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

// Decodes from the source, whose signature has been read and checked, and
// composites the RGBA bytes on black as 0x00RRGGBB.
std::unique_ptr<Bitmap> DecodeFrom(Source* source, const std::string& name,
                                   const PngSizeCheck& check, std::string* error) {
  std::unique_ptr<Bitmap> bitmap;
  std::string problem;
  if (!Decode(source, check, &problem, &bitmap)) {
    bitmap.reset();
    *error = Printable(name, SIZE_MAX) + ": " + (problem.empty() ? "corrupt PNG" : problem);
    return nullptr;
  }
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

}  // namespace

uint64_t PngDecodeBytes(int32_t width, int32_t height) {
  // The bitmap, and libpng's two rows of up to 8 bytes a pixel, its inflate
  // window and chunk buffer.
  return static_cast<uint64_t>(width) * static_cast<uint64_t>(height) * 4 +
         2 * (static_cast<uint64_t>(width) * 8 + 64) + (256u << 10);
}

std::unique_ptr<Bitmap> DecodePng(const uint8_t* data, size_t size, const std::string& name,
                                  std::string* error, const PngSizeCheck& check) {
  if (size < 8 || png_sig_cmp(data, 0, 8) != 0) {
    *error = Printable(name, SIZE_MAX) + ": not a PNG file";
    return nullptr;
  }
  Source source;
  source.data = data;
  source.size = size;
  source.at = 8;
  return DecodeFrom(&source, name, check, error);
}

std::unique_ptr<Bitmap> ReadPng(const std::string& path, std::string* error,
                                const PngSizeCheck& check) {
  FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) {
    *error = Printable(path, SIZE_MAX) + ": " + std::strerror(errno);
    return nullptr;
  }
  // The signature first, so that a file of something else (or an endless
  // device) is refused after 8 bytes; the rest is read as it is decoded.
  Source source;
  source.file = file;
  png_byte signature[8];
  const size_t got = std::fread(signature, 1, sizeof signature, file);
  std::unique_ptr<Bitmap> bitmap;
  struct stat info {};
  if (got == sizeof signature && png_sig_cmp(signature, 0, 8) == 0) {
    if (fstat(fileno(file), &info) == 0 && S_ISREG(info.st_mode)) {
      source.size = static_cast<size_t>(info.st_size);
    }
    source.at = 8;
    bitmap = DecodeFrom(&source, path, check, error);
  } else if (std::ferror(file) != 0) {
    *error = Printable(path, SIZE_MAX) + ": " + std::strerror(errno);
  } else {
    *error = Printable(path, SIZE_MAX) + ": not a PNG file";
  }
  std::fclose(file);
  return bitmap;
}

bool WritePng(const Bitmap& bitmap, OutputFile& out, std::string* error) {
  std::vector<png_byte> row(static_cast<size_t>(bitmap.Width()) * 3);
  if (!Encode(out.Stream(), bitmap, row, error)) {
    // A write that failed says why (libpng knows only that it did).
    if (out.WriteError() == 0 || out.Close(error)) {
      *error = "cannot write " + Printable(out.Path(), SIZE_MAX) + ": " + *error;
    }
    return false;
  }
  return out.Close(error);
}

bool WritePng(const Bitmap& bitmap, const std::string& path, std::string* error) {
  OutputFile out(path);
  return out.Open(error) && WritePng(bitmap, out, error) && out.Commit(error);
}

}  // namespace bf
