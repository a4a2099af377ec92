// Thirteen bubbles in a train: released at the fish's mouth, rising, wobbling,
// drifting left and growing, and released again once they are out.
#include "../shell/saver.h"

int16_t aBubbleSize[MAX_BUBBLES];
int16_t aBubbleAge[MAX_BUBBLES];

static const int16_t nStartSize = 5;
static const int16_t nReleaseAge = 13;

void InitBubbles() {
  int16_t i;

  for (i = 0; i < nBubbles; i++) {
    aBubbleSize[i] = nStartSize;
    aBubbleAge[i] = 0;
    aptBubble[i].y = -1;  // x is left as it is
  }
}

void EraseBubbles() {
  int16_t i;
  int16_t x;
  int16_t y;
  int16_t s;

  // One pixel beyond the box left and right, none above, two below.
  for (i = 0; i < nBubbles; i++) {
    x = aptBubble[i].x;
    y = aptBubble[i].y;
    s = aBubbleSize[i];
    StretchBlt(hdcWindow, static_cast<int16_t>(x - 1), y, static_cast<int16_t>(s + 2),
               static_cast<int16_t>(s + 2), hdcBackdrop, x, y, s, s, SRCCOPY);
  }
}

void StepBubbles() {
  int16_t i;
  int16_t r;
  int16_t x;
  int16_t y;
  int16_t s;
  int16_t a;

  for (i = 0; i < nBubbles; i++) {
    x = aptBubble[i].x;
    y = aptBubble[i].y;
    s = aBubbleSize[i];
    a = aBubbleAge[i];

    // Grow on a multiple of 10, negative ones and 0 included.
    if (y % 10 == 0) {
      s = static_cast<int16_t>(s + 1);
    }

    // Wobble at every tick: -2..+1, half a pixel to the left on average.
    r = NextRandom();
    x = static_cast<int16_t>(x + static_cast<int16_t>((static_cast<LONG>(r) * 4) / 32768) - 2);

    // Rise and age until the box is wholly above the screen.
    if (!(static_cast<int16_t>(-s) > y)) {
      a = static_cast<int16_t>(a + 1);
      r = NextRandom();
      y = static_cast<int16_t>(y - static_cast<int16_t>((static_cast<LONG>(r) * 5) / 32768));
    }

    aptBubble[i].x = x;
    aptBubble[i].y = y;
    aBubbleSize[i] = s;
    aBubbleAge[i] = a;

    // Out at the top row or the left column, or past the right edge; released
    // at once if it leads the train, else once the one before is older than 13.
    if (y <= 0 || x <= 0 || x > cxScreen) {
      if (i == 0 || aBubbleAge[i - 1] > nReleaseAge) {
        GetCursorPos(&aptBubble[i]);
        aBubbleSize[i] = nStartSize;
        aBubbleAge[i] = 0;
      }
    }
  }
}

void DrawBubbles() {
  int16_t i;
  int16_t x;
  int16_t y;
  int16_t s;

  for (i = 0; i < nBubbles; i++) {
    x = aptBubble[i].x;
    y = aptBubble[i].y;
    s = aBubbleSize[i];
    Ellipse(hdcWindow, x, y, static_cast<int16_t>(x + s), static_cast<int16_t>(y + s));
  }
}
