// Scripted user input for the virtual display, one event a line (lines end
// with LF, CRLF or a CR alone, as editors of each system write them):
//
//   # a comment; blank lines are skipped
//   TIME move X Y [BUTTONS]   the mouse to (X, Y), with BUTTONS held: none, or
//                             lbutton, rbutton, mbutton, shift, control joined
//                             by '+', or a number of MK_ flags (decimal,
//                             or hexadecimal after 0x)
//   TIME key KEY              a key pressed and released (a character key
//                             gives WM_CHAR); as on a keyboard, Alt, F10 and
//                             a key with Alt held (keydown alt) are system
//                             keys: WM_SYSKEYDOWN, WM_SYSKEYUP, WM_SYSCHAR
//   TIME keydown KEY          a key pressed
//   TIME keyup KEY            a key released
//   TIME syskey KEY           a system key pressed and released: a key as
//                             with Alt held (alt and f10 as themselves)
//   TIME button BUTTON down|up   a mouse button pressed or released in place
//
// TIME is in virtual seconds from the start of the run. KEY is a letter or
// digit, or one of space, enter, escape, tab, backspace, shift, control, alt,
// f1 .. f12.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "virtual_display.h"

namespace bf {

// The events come out in the order of their times (those of one time in the
// script's order), however the script orders its lines.
//
// Reads a script; on a bad line returns false and *error names the line and
// what was expected there.
bool ParseInputScript(const std::string& text, const std::string& name,
                      std::vector<InputEvent>* events, std::string* error);

// The limits of a script file: its lines, its size, and the events it gives.
constexpr size_t kMaxScriptLine = 4096;
constexpr size_t kMaxScriptBytes = 16u << 20;
constexpr size_t kMaxScriptEvents = 1000000;

// Reads a script file as it parses it, a line at a time, so that neither an
// endless file nor an endless line is ever held: past any limit above it
// returns false, as for a bad line, with *error naming the file (and line);
// a file that cannot be read gives "cannot read the input script PATH: why".
bool ReadInputScript(const std::string& path, std::vector<InputEvent>* events, std::string* error);

}  // namespace bf
