/*
 * Carries the display's requests into JavaScript: the functions in bf pass their arguments to
 * EM_JS bodies, which call methods of Module.bubblefishHost; the clock alone comes from Emscripten
 * itself. Where the run must wait, Asyncify.handleSleep unwinds the C++ stack and rewinds it once
 * the page calls wakeUp. The page must have set Module.bubblefishHost before the first such call.
 */
#include "web_host.h"

#include <emscripten.h>

// clang-format off
EM_JS(void, bf_host_present, (const void* frame, int x, int y, int w, int h), {
  Module.bubblefishHost.present(frame, x, y, w, h);
});
EM_JS(int, bf_host_open_canvas, (int w, int h), {
  return Module.bubblefishHost.openCanvas(w, h) ? 1 : 0;
});
EM_JS(int, bf_host_next_event, (int32_t* out), {
  return Module.bubblefishHost.nextEvent(out) ? 1 : 0;
});
EM_JS(void, bf_host_next_frame, (), {
  Asyncify.handleSleep(function(wakeUp) { Module.bubblefishHost.nextFrame(wakeUp); });
});
EM_JS(void, bf_host_yield, (), {
  Asyncify.handleSleep(function(wakeUp) { Module.bubblefishHost.yieldNow(wakeUp); });
});
EM_JS(void, bf_host_message_box, (const char* text, const char* caption), {
  Asyncify.handleSleep(function(wakeUp) {
    Module.bubblefishHost.messageBox(UTF8ToString(text), UTF8ToString(caption), wakeUp);
  });
});
// No handleSleep here: the host gets null for wakeUp and the C++ code runs on at once.
EM_JS(void, bf_host_note_message_box, (const char* text, const char* caption), {
  Module.bubblefishHost.messageBox(UTF8ToString(text), UTF8ToString(caption), null);
});
EM_JS(int, bf_host_trace_wanted, (), {
  return Module.bubblefishHost.traceWanted() ? 1 : 0;
});
// UTF8ToString stops after size bytes or at a zero byte, whichever comes first.
EM_JS(void, bf_host_keep_trace, (const char* text, size_t size), {
  Module.bubblefishHost.keepTrace(UTF8ToString(text, size));
});
// The saver's stack is put away as for any wait, and never taken up again.
EM_JS(void, bf_host_abandon, (int status, const char* reason), {
  Asyncify.handleSleep(function(wakeUp) {
    Module.bubblefishHost.abandon(status, UTF8ToString(reason));
  });
});
// clang-format on

namespace bf {

bool HostOpenCanvas(int32_t width, int32_t height) {
  return bf_host_open_canvas(width, height) != 0;
}

void HostPresent(const uint32_t* frame, int32_t x, int32_t y, int32_t width, int32_t height) {
  bf_host_present(frame, x, y, width, height);
}

bool HostNextEvent(HostEvent* event) {
  // The page gets only the address of kind and reaches a to e as the next five int32_t, so the
  // order of HostEvent's fields must match the JavaScript.
  return bf_host_next_event(&event->kind) != 0;
}

void HostNextFrame() {
  bf_host_next_frame();
}

void HostYield() {
  bf_host_yield();
}

double HostNowMs() {
  return emscripten_get_now();
}

void HostMessageBox(const char* text, const char* caption, bool wait) {
  if (wait) {
    bf_host_message_box(text, caption);
  } else {
    bf_host_note_message_box(text, caption);
  }
}

bool HostTraceWanted() {
  return bf_host_trace_wanted() != 0;
}

void HostKeepTrace(const char* text, size_t size) {
  bf_host_keep_trace(text, size);
}

void HostAbandon(int status, const char* reason) {
  // Control never returns from here, so the callers' destructors do not run either.
  bf_host_abandon(status, reason);
}

}  // namespace bf
