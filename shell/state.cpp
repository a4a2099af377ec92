#include <cstring>

#include "saver.h"

BOOL fStopRequested;
HWND hwndSaver;
BOOL fSetupFailed;
HDC hdcScreen;
HDC hdcWindow;
HDC hdcBackdrop;
int16_t cxScreen;
int16_t cyScreen;
HBITMAP hbmBackdrop;
HGDIOBJ hbmBackdropOld;
HBRUSH hbrTint;
HGDIOBJ hbrBackdropOld;
HBRUSH hbrNull;
HGDIOBJ hbrWindowOld;
HPEN hpenBubble;
HGDIOBJ hpenWindowOld;
HCURSOR hcurFishRight;
HCURSOR hcurFishLeft;
HCURSOR hcurPrevious;
DWORD dwRandomState = 1;
POINT ptCursor;
int16_t dxFish;
int16_t dyFish;
int16_t xFishExpected;
int16_t nBubbles = MAX_BUBBLES;
POINT aptBubble[MAX_BUBBLES];
WNDCLASS wcSaver;

void ResetSaverState() {
  fStopRequested = 0;
  hwndSaver = 0;
  fSetupFailed = 0;
  hdcScreen = hdcWindow = hdcBackdrop = 0;
  cxScreen = cyScreen = 0;
  hbmBackdrop = hbmBackdropOld = 0;
  hbrTint = hbrBackdropOld = hbrNull = hbrWindowOld = 0;
  hpenBubble = hpenWindowOld = 0;
  hcurFishRight = hcurFishLeft = hcurPrevious = 0;
  dwRandomState = 1;
  ptCursor.x = ptCursor.y = 0;
  dxFish = dyFish = xFishExpected = 0;
  nBubbles = MAX_BUBBLES;
  memset(aptBubble, 0, sizeof aptBubble);
  memset(&wcSaver, 0, sizeof wcSaver);
  dwNextTick = 0;
  iFishHeading = 0;
  fishPhase = 0.0f;
  memset(aBubbleSize, 0, sizeof aBubbleSize);
  memset(aBubbleAge, 0, sizeof aBubbleAge);
}
