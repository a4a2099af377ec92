// What the web display asks of the page it runs in (web_host.cpp, the page's
// bubblefishHost object): the canvas, the queue of input events, the
// browser's turn, and the dialog.
#pragma once

#include <cstddef>
#include <cstdint>

namespace bf {

// One input event of the page, as the host queued it.
struct HostEvent {
  enum Kind : int32_t {
    kNone = 0,
    // a: keysym, b: the key's code (a letter key's evdev code, else one of
    // 128..255 of its own), c: press, d: Ctrl, e: Alt
    kKey = 1,
    // a: move 0 / press 1 / release 2 at (b, c), d: MK_ flags, e: button
    // 0..2; with the pointer locked, a: the hand's motion by (b, c) device
    // pixels 3 / press 4 / release 5 where the saver's pointer is
    kPointer = 2,
    // The page's screen is now a × b device pixels: the saver cannot
    // follow, and its run ends as on a desktop whose screen changes size.
    kScreenSize = 3,
  };
  int32_t kind = kNone;
  int32_t a = 0;
  int32_t b = 0;
  int32_t c = 0;
  int32_t d = 0;
  int32_t e = 0;
};

// Makes the canvas width × height pixels; false when the browser cannot.
bool HostOpenCanvas(int32_t width, int32_t height);
// Copies the rectangle at (x, y), width × height, of `frame` into the
// canvas: `frame` is RGBA pixels of the canvas's size, and stays where it is
// from one call to the next.
void HostPresent(const uint32_t* frame, int32_t x, int32_t y, int32_t width, int32_t height);
// The next waiting event; false when none waits.
bool HostNextEvent(HostEvent* event);
// Gives the browser its turn until the display's next frame.
void HostNextFrame();
// Gives the browser its turn, coming back as soon as it is done.
void HostYield();
// The page's clock, in milliseconds.
double HostNowMs();
// Shows a message box and waits for OK; with `wait` false, only notes it.
void HostMessageBox(const char* text, const char* caption, bool wait);
// Whether the page asks for the run's call trace (its query's `trace`).
bool HostTraceWanted();
// Gives the page the run's call trace, `size` bytes of text.
void HostKeepTrace(const char* text, size_t size);
// Ends the run with `status`, for `reason`: the page has it as the saver's
// exit status, and the saver is never given its turn again.
void HostAbandon(int status, const char* reason);

}  // namespace bf
