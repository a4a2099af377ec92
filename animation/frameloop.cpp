// The frame loop: ten shimmer blocks, the bubbles erased, a tick when the
// clock has passed dwNextTick, the bubbles drawn, one message pumped. It never
// sleeps; the platform's calls take the time they take.
#include "../shell/saver.h"

DWORD dwNextTick;

static const int16_t nShimmerBlocks = 10;
static const DWORD dwTickInterval = 40;

void RunFrameLoop() {
  iFishHeading = 1;
  fishPhase = 0.0f;
  InitBubbles();
  dwNextTick = timeGetTime() + dwTickInterval;
  PlaceFish();

  while (!fStopRequested) {
    DrawShimmer();
    EraseBubbles();
    // Strictly later: a reading equal to dwNextTick runs no tick. The renewal
    // reads the clock again after StepFish, so lost time is not made up.
    if (timeGetTime() > dwNextTick) {
      StepFish();
      dwNextTick = timeGetTime() + dwTickInterval;
      StepBubbles();
    }
    DrawBubbles();
    PumpOneMessage();
  }
}

void DrawShimmer() {
  int16_t i;
  int16_t r;
  int16_t x;
  int16_t y;
  int16_t side;

  for (i = 0; i < nShimmerBlocks; i++) {
    r = NextRandom();
    x = static_cast<int16_t>((static_cast<LONG>(r) * cxScreen) / 32768);
    r = NextRandom();
    y = static_cast<int16_t>((static_cast<LONG>(r) * cyScreen) / 32768);
    r = NextRandom();
    side = static_cast<int16_t>((static_cast<LONG>(r) * 70) / 32768 + 1);
    // Magnified by a pixel on every side, always from the snapshot, so the
    // distortion never builds up.
    StretchBlt(hdcWindow, static_cast<int16_t>(x - 1), static_cast<int16_t>(y - 1),
               static_cast<int16_t>(side + 2), static_cast<int16_t>(side + 2), hdcBackdrop, x, y,
               side, side, SRCCOPY);
  }
}

void PumpOneMessage() {
  MSG msg;

  if (PeekMessage(&msg, 0, 0, 0, PM_REMOVE)) {
    TranslateMessage(&msg);
    DispatchMessage(&msg);
  }
}
