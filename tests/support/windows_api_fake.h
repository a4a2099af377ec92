// A stand-in for the real Windows API, for the Windows platform's own logic
// run natively: it hands out pointer-wide handles and records what reached
// it. The state below is what a test sets and reads.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "platform/windows/real_api.h"

namespace bf::test::windows_fake {

using bf::real::Handle;

// Real handles above 32 bits, as on 64-bit Windows; the low bits say what
// kind of object one is.
enum Kind : Handle { kWindow = 1, kContext, kBrush, kPen, kBitmap, kCursor, kStock };
extern Handle g_next;
extern std::set<Handle> g_live;
extern std::map<Handle, std::map<Handle, Handle>> g_selected;  // context: kind -> object
extern bf::real::Procedure g_procedure;
extern uint16_t g_atom;
extern std::vector<std::string> g_log;
extern bf::real::Message g_defaulted;
extern bf::real::Message g_dispatched;
extern std::vector<bf::real::Message> g_queue;
// The real screen: metrics by index (any other is 640), and the cursor.
extern std::map<int32_t, int32_t> g_metrics;
extern int32_t g_cursorX, g_cursorY;
// The MK_ flags held.
extern uint32_t g_heldKeys;
// The real cursor's shape as last set.
extern Handle g_shape;
// The fine clock, in microseconds; a wait lasts its whole time unless input
// is due before it ends, which then is queued and ends the wait.
extern uint64_t g_now;
struct Input {
  uint64_t at;
  bf::real::Message message;
};
extern std::vector<Input> g_inputs;
// Message boxes shown.
extern int g_messageBoxes;
// The last window made: its style and its parent.
extern uint32_t g_createdStyle;
extern Handle g_createdParent;

Handle Make(Kind kind);
Kind KindOf(Handle h);
bool Drop(Handle h);
// Everything back as a fresh process has it.
void Reset();
// "what v1 v2 ...", as the log has it.
std::string Numbers(const char* what, std::initializer_list<int64_t> values);

}  // namespace bf::test::windows_fake
