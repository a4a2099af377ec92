#include "keysyms.h"

namespace bf {

// Latin-1 keysyms are their characters; a Unicode keysym is 0x01000000 with
// the code point.
uint32_t KeysymCharacter(uint32_t keysym) {
  if (keysym >= 0x20 && keysym <= 0xFF) {
    return keysym;
  }
  if ((keysym & 0xFF000000u) == 0x01000000u) {
    return keysym & 0x00FFFFFFu;
  }
  return 0;
}

}  // namespace bf
