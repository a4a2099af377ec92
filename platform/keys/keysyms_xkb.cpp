#include <xkbcommon/xkbcommon.h>

#include "keysyms.h"

namespace bf {

uint32_t KeysymCharacter(uint32_t keysym) {
  return xkb_keysym_to_utf32(keysym);
}

}  // namespace bf
