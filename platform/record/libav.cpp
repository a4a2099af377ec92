#include "libav.h"

#include <dlfcn.h>

#include <mutex>

namespace bf {
namespace {

#define BF_SONAME(library, major) "lib" #library ".so." BF_STRING(major)
#define BF_STRING(x) BF_STRING2(x)
#define BF_STRING2(x) #x

struct Loaded {
  Libav table;
  std::string error;
  bool ok = false;
};

Loaded Load() {
  Loaded loaded;
  const struct {
    const char* soname;
    void* handle;
  } libraries[] = {
      {BF_SONAME(avutil, LIBAVUTIL_VERSION_MAJOR), nullptr},
      {BF_SONAME(avcodec, LIBAVCODEC_VERSION_MAJOR), nullptr},
      {BF_SONAME(avformat, LIBAVFORMAT_VERSION_MAJOR), nullptr},
  };
  void* handles[3] = {};
  for (int i = 0; i < 3; i++) {
    handles[i] = dlopen(libraries[i].soname, RTLD_NOW | RTLD_LOCAL);
    if (handles[i] == nullptr) {
      const char* why = dlerror();
      loaded.error = std::string("cannot load ") + libraries[i].soname + " for MP4 recordings" +
                     (why != nullptr ? std::string(": ") + why : "");
      return loaded;
    }
  }
  void* avutil = handles[0];
  void* avcodec = handles[1];
  void* avformat = handles[2];
#define BF_LIBAV_RESOLVE(library, name)                                           \
  loaded.table.name = reinterpret_cast<decltype(&::name)>(dlsym(library, #name)); \
  if (loaded.table.name == nullptr) {                                             \
    loaded.error = "cannot find " #name " in lib" #library " for MP4 recordings"; \
    return loaded;                                                                \
  }
  BF_LIBAV_FUNCTIONS(BF_LIBAV_RESOLVE)
#undef BF_LIBAV_RESOLVE
  loaded.ok = true;
  return loaded;
}

}  // namespace

const Libav* LoadLibav(std::string* error) {
  static std::once_flag once;
  static Loaded loaded;
  std::call_once(once, [] { loaded = Load(); });
  if (!loaded.ok) {
    *error = loaded.error;
    return nullptr;
  }
  return &loaded.table;
}

}  // namespace bf
