// Scripted user input for the virtual display, one event a line:
//
//   # a comment; blank lines are skipped
//   TIME move X Y [BUTTONS]   the mouse to (X, Y), with BUTTONS held: none, or
//                             lbutton, rbutton, mbutton, shift, control joined
//                             by '+', or a number of MK_ flags
//   TIME key KEY              a key pressed and released (a character key
//                             gives WM_CHAR)
//   TIME keydown KEY          a key pressed
//   TIME keyup KEY            a key released
//   TIME syskey KEY           a system key pressed and released: alt, f10, or
//                             a key with Alt held
//   TIME button BUTTON down|up   a mouse button pressed or released in place
//
// TIME is in virtual seconds from the start of the run. KEY is a letter or
// digit, or one of space, enter, escape, tab, backspace, shift, control, alt,
// f1 .. f12.
#pragma once

#include <string>
#include <vector>

#include "virtual_display.h"

namespace bf {

// Reads a script; on a bad line returns false and *error names the line and
// what was expected there.
bool ParseInputScript(const std::string& text, const std::string& name,
                      std::vector<InputEvent>* events, std::string* error);

}  // namespace bf
