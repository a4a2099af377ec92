// The page's address, read as bubblefish-virtual reads its options: the
// query `seconds=S&size=WxH&fps=N&args=A` asks for the deterministic page,
// `speed=N` holds the interactive one to N frames a second, and `trace=1`
// keeps either's call trace. Each name may be
// given once, and numbers are plain decimal digits (platform/system/numbers.h):
// `fps=2.5`, `seconds=1e1` and `seconds=0x10` are refused as the options are.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace bf {

struct WebQuery {
  // Any of seconds, size, fps or args given.
  bool deterministic = false;
  int32_t width = 640;
  int32_t height = 480;
  double seconds = 12;
  uint32_t fps = 20;
  std::string args = "/S";  // the saver's command line
  // The interactive page's frames a second, the desktop's machine speed
  // unless given; 0 for one a frame of the display.
  uint32_t speed = 20;
  // The run's call trace kept for the page (trace=1).
  bool trace = false;
};

// Reads a query (what follows '?', with or without it; '+' and %XX decoded as
// a form's fields are); on a mistake returns the one-line reason.
std::optional<std::string> ReadWebQuery(std::string_view query, WebQuery* out);

// The query as JSON, for the page: {"deterministic":true,"width":640,...}.
std::string WebQueryJson(const WebQuery& q);

// `text` as a JSON string, quotes included.
std::string JsonString(std::string_view text);

}  // namespace bf
