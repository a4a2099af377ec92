// The saver in a browser page: the page reads its address with
// bf_web_read_query and calls bf_web_run (asynchronously, as the saver gives
// the browser its turn) once per run; when a run cannot start,
// bf_web_error says why, for the page to show.
#include <emscripten.h>

#include <cstring>
#include <ostream>
#include <streambuf>
#include <string>
#include <vector>

#include "platform/system/exit_status.h"
#include "platform/system/memory.h"
#include "platform/web/web_display.h"
#include "platform/web/web_host.h"
#include "platform/web/web_query.h"
#include "platform/wrappers/trace.h"
#include "shell/saver.h"

namespace {

std::string g_error;  // why the last call failed
std::string g_json;   // the last query read, kept for the page to copy

// The run's call trace, in memory until the run ends: given to the page
// whole, or not at all past kLimit bytes.
class TraceText : public std::streambuf {
 public:
  static constexpr size_t kLimit = size_t{64} << 20;
  const std::string* Whole() const { return over_ ? nullptr : &text_; }

 protected:
  int overflow(int c) override {
    if (c != EOF) {
      const char byte = static_cast<char>(c);
      xsputn(&byte, 1);
    }
    return c == EOF ? 0 : c;
  }
  std::streamsize xsputn(const char* s, std::streamsize n) override {
    if (over_ || text_.size() + static_cast<size_t>(n) > kLimit) {
      over_ = true;
      text_.clear();
      return n;
    }
    text_.append(s, static_cast<size_t>(n));
    return n;
  }

 private:
  std::string text_;
  bool over_ = false;
};

}  // namespace

extern "C" {

// The page's query as JSON, {"deterministic":...,"width":...} or
// {"error":"..."}.
EMSCRIPTEN_KEEPALIVE const char* bf_web_read_query(const char* query) {
  bf::WebQuery q;
  if (auto problem = bf::ReadWebQuery(query != nullptr ? query : "", &q)) {
    g_json = "{\"error\":" + bf::JsonString(*problem) + "}";
  } else {
    g_json = bf::WebQueryJson(q);
  }
  return g_json.c_str();
}

// Why the last run could not start ("" when it could).
EMSCRIPTEN_KEEPALIVE const char* bf_web_error() {
  return g_error.c_str();
}

// Runs the saver once on a screen of width × height and returns its exit
// status. `rgba` holds the picture under it (width × height RGBA pixels) or
// is null for the built-in desktop. Deterministic runs type `x` at keyAtMs
// virtual milliseconds on a machine of `fps` frames a second; interactive
// ones are held to `fps` (0: the display's own rate). A run that cannot
// start returns kExitCannotStart with its reason in bf_web_error.
EMSCRIPTEN_KEEPALIVE int bf_web_run(int width, int height, int deterministic, double keyAtMs,
                                    int fps, const char* commandLine, const uint8_t* rgba,
                                    double pixelRatio) {
  g_error.clear();
  bf::WebOptions options;
  options.width = width;
  options.height = height;
  options.deterministic = deterministic != 0;
  options.fps = fps < 0 ? 0 : static_cast<uint32_t>(fps);
  options.keyAtMs = keyAtMs < 0 ? 0 : static_cast<uint64_t>(keyAtMs + 0.5);
  options.pixelRatio = pixelRatio > 0 ? pixelRatio : 1;
  if (rgba != nullptr && width > 0 && height > 0) {
    const size_t pixels = static_cast<size_t>(width) * static_cast<size_t>(height);
    std::string error;
    // The picture beside the display's own four screens of pixels.
    if (!bf::BitmapsFit(width, height, 5, &error)) {
      g_error = "the screen's " + error;
      return bf::kExitCannotStart;
    }
    options.desktop.reserve(pixels);
    for (size_t i = 0; i < pixels; i++) {
      const uint8_t* p = rgba + 4 * i;
      options.desktop.push_back((static_cast<uint32_t>(p[0]) << 16) |
                                (static_cast<uint32_t>(p[1]) << 8) | p[2]);
    }
  }
  std::unique_ptr<bf::WebDisplay> display = bf::WebDisplay::Create(std::move(options), &g_error);
  if (!display) {
    return bf::kExitCannotStart;
  }
  if (!bf::HostOpenCanvas(width, height)) {
    g_error = "the browser cannot make a canvas of " + std::to_string(width) + "x" +
              std::to_string(height) + " pixels";
    return bf::kExitCannotStart;
  }
  // Each run starts as a fresh process would.
  ResetSaverState();
  const char* line = commandLine != nullptr ? commandLine : "";
  std::vector<char> buffer(line, line + std::strlen(line) + 1);
  if (!bf::HostTraceWanted()) {
    bf::ScopedPlatform installed(*display);
    return WinMain(display->Instance(), 0, buffer.data(), SW_SHOWNORMAL);
  }
  TraceText text;
  std::ostream stream(&text);
  int status;
  {
    bf::TracingPlatform tracer(*display, stream);
    tracer.NameProcedure(MAINWNDPROC, "MAINWNDPROC");
    bf::ScopedPlatform installed(tracer);
    status = WinMain(display->Instance(), 0, buffer.data(), SW_SHOWNORMAL);
  }
  if (const std::string* whole = text.Whole()) {
    bf::HostKeepTrace(whole->data(), whole->size());
  }
  return status;
}

}  // extern "C"
