// The one source of chance: a 32-bit linear congruential generator that starts
// at 1 and is never reseeded.
#include "../shell/saver.h"

int16_t NextRandom() {
  dwRandomState = dwRandomState * 22695477u + 1u;
  return static_cast<int16_t>((dwRandomState >> 16) & 0x7FFF);
}
