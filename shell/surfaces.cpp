// The drawing surfaces: the screen, window and memory contexts, the tinted
// snapshot of the screen, the bubble pen and the fish cursors.
#include "saver.h"

const char szFailureText[] = "SORRY, AN ERROR OCCURED !!";
const char szFailureCaption[] = "BIG PROBLEMS !";

static const COLORREF crTint = RGB(155, 155, 255);
static const COLORREF crBubble = RGB(155, 255, 255);

void SetUpSurfaces(HINSTANCE hInstance) {
  hdcScreen = GetDC(0);
  if (hdcScreen == 0) {
    fSetupFailed = 1;
  }
  hdcBackdrop = CreateCompatibleDC(0);
  if (hdcBackdrop == 0) {
    fSetupFailed = 1;
  } else {
    hdcWindow = GetWindowDC(hwndSaver);
  }
  if (hdcWindow == 0) {
    fSetupFailed = 1;
  }
  cxScreen = GetSystemMetrics(SM_CXSCREEN);
  cyScreen = GetSystemMetrics(SM_CYSCREEN);

  if (!fSetupFailed) {
    hbmBackdrop = CreateCompatibleBitmap(hdcScreen, cxScreen, cyScreen);
  }
  if (hbmBackdrop == 0) {
    fSetupFailed = 1;
  } else {
    hbmBackdropOld = SelectObject(hdcBackdrop, hbmBackdrop);
  }
  if (fSetupFailed) {
    return;
  }

  // The tint brush fills the bitmap inside the default pen's black ring, and
  // the screen ANDed into it keeps all of blue and 0x9B of red and green.
  hbrTint = CreateSolidBrush(crTint);
  hbrBackdropOld = SelectObject(hdcBackdrop, hbrTint);
  Rectangle(hdcBackdrop, 0, 0, cxScreen, cyScreen);
  BitBlt(hdcBackdrop, 0, 0, cxScreen, cyScreen, hdcScreen, 0, 0, SRCAND);

  hbrNull = static_cast<HBRUSH>(GetStockObject(NULL_BRUSH));
  hbrWindowOld = SelectObject(hdcWindow, hbrNull);
  hpenBubble = CreatePen(PS_SOLID, 1, crBubble);
  hpenWindowOld = SelectObject(hdcWindow, hpenBubble);

  hcurFishLeft = LoadCursor(hInstance, MAKEINTRESOURCE(2194));
  hcurFishRight = LoadCursor(hInstance, MAKEINTRESOURCE(2));
}

void StartShow() {
  ShowWindow(hwndSaver, SW_SHOWMAXIMIZED);
  UpdateWindow(hwndSaver);
  hcurPrevious = SetCursor(hcurFishRight);
}

void TearDownSurfaces() {
  SetCursor(hcurPrevious);
  if (hcurFishRight != 0) {
    DestroyCursor(hcurFishRight);
  }
  if (hcurFishLeft != 0) {
    DestroyCursor(hcurFishLeft);
  }
  if (hbrBackdropOld != 0) {
    DeleteObject(SelectObject(hdcBackdrop, hbrBackdropOld));
  }
  if (hbrWindowOld != 0) {
    SelectObject(hdcWindow, hbrWindowOld);  // puts out the stock null brush: not deleted
  }
  if (hpenWindowOld != 0) {
    DeleteObject(SelectObject(hdcWindow, hpenWindowOld));
  }
  if (hdcWindow != 0) {
    ReleaseDC(hwndSaver, hdcWindow);
  }
  DestroyWindow(hwndSaver);
  if (hdcScreen != 0) {
    ReleaseDC(0, hdcScreen);
  }
  if (hbmBackdropOld != 0) {
    SelectObject(hdcBackdrop, hbmBackdropOld);
  }
  if (hbmBackdrop != 0) {
    DeleteObject(hbmBackdrop);
  }
  if (hdcBackdrop != 0) {
    DeleteDC(hdcBackdrop);
  }
}
