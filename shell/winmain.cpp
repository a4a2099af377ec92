// The saver as a Windows application: the entry point, the command-line test,
// the window class, the saver window and its window procedure.
#include "saver.h"

const char szAboutText[] =
    "This is kEb's wemPal saver #2\n"
    "\n"
    "only available at:\n"
    "\n"
    "bubblefish.example.org\n"
    "www.example.net/bubblefish/\n"
    "\n"
    "(c) the bubblefish authors, authors@bubblefish.example.org";
const char szAboutCaption[] = "THIS SAVER CAN NOT BE CONFIGURED !";

static const char szClassRegistered[] = "kEbApp";
static const char szClassCreated[] = "kebApp";
static const char szWindowTitle[] = "kEb98";

// Turns a..z into A..Z in place; every other byte, those above 0x7F included,
// stays as it is.
static void UpperCaseInPlace(LPSTR lpsz) {
  for (; *lpsz != '\0'; lpsz++) {
    if (*lpsz >= 'a' && *lpsz <= 'z') {
      *lpsz = static_cast<char>(*lpsz - 0x20);
    }
  }
}

// Byte by byte through the terminating NUL of the second text: the texts are
// equal only when the first ends where the second does.
static BOOL TextsEqual(LPCSTR lpszA, LPCSTR lpszB) {
  for (;; lpszA++, lpszB++) {
    if (*lpszA != *lpszB) {
      return FALSE;
    }
    if (*lpszB == '\0') {
      return TRUE;
    }
  }
}

BOOL IsSaverSwitch(LPSTR lpCmdLine) {
  UpperCaseInPlace(lpCmdLine);
  if (TextsEqual(lpCmdLine, "/S")) {
    return TRUE;
  }
  UpperCaseInPlace(lpCmdLine);
  return TextsEqual(lpCmdLine, "-S");
}

int16_t WinMain(HINSTANCE hInstance, HINSTANCE hPrevInstance, LPSTR lpCmdLine, int16_t nCmdShow) {
  (void)nCmdShow;  // the window is always shown maximized at the end of set-up

  if (!IsSaverSwitch(lpCmdLine)) {
    MessageBox(0, szAboutText, szAboutCaption, MB_OK | MB_ICONEXCLAMATION);
    return 0;
  }
  if (hPrevInstance == 0 && !RegisterSaverClass(hInstance)) {
    return 0;
  }
  if (!CreateSaverWindow(hInstance)) {
    return 0;
  }

  SetUpSurfaces(hInstance);
  if (fSetupFailed) {
    MessageBox(0, szFailureText, szFailureCaption, MB_OK | MB_ICONHAND);
  } else {
    StartShow();
    RunFrameLoop();
  }
  TearDownSurfaces();
  return 18;
}

ATOM RegisterSaverClass(HINSTANCE hInstance) {
  wcSaver.style = CS_BYTEALIGNWINDOW;
  wcSaver.lpfnWndProc = MAINWNDPROC;
  wcSaver.cbClsExtra = 0;
  wcSaver.cbWndExtra = 0;
  wcSaver.hInstance = hInstance;
  wcSaver.hIcon = LoadIcon(hInstance, MAKEINTRESOURCE(1));
  wcSaver.hCursor = 0;
  wcSaver.hbrBackground = 0;
  wcSaver.lpszMenuName = nullptr;
  wcSaver.lpszClassName = szClassRegistered;
  return RegisterClass(&wcSaver);
}

BOOL CreateSaverWindow(HINSTANCE hInstance) {
  // The class name differs from the registered one in case only; class names
  // are compared without regard to case.
  hwndSaver = CreateWindow(szClassCreated, szWindowTitle, WS_POPUP, 0, 0, CW_USEDEFAULT,
                           CW_USEDEFAULT, 0, 0, hInstance, nullptr);
  return hwndSaver != 0 ? TRUE : FALSE;
}

LRESULT MAINWNDPROC(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  PAINTSTRUCT ps;

  switch (message) {
    case WM_PAINT:
      // The whole snapshot goes through the window's own context, whatever
      // needs painting; BeginPaint's context is not used.
      BeginPaint(hwnd, &ps);
      BitBlt(hdcWindow, 0, 0, cxScreen, cyScreen, hdcBackdrop, 0, 0, SRCCOPY);
      EndPaint(hwnd, &ps);
      return 0;
    case WM_CHAR:
    case WM_SYSKEYUP:
      fStopRequested = 1;
      return 0;
    case WM_MOUSEMOVE:
      // Exactly one button and no Shift or Ctrl: a test for equality.
      if (wParam == MK_LBUTTON || wParam == MK_MBUTTON || wParam == MK_RBUTTON) {
        fStopRequested = 1;
      }
      return 0;
    default:
      return DefWindowProc(hwnd, message, wParam, lParam);
  }
}
