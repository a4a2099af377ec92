// The saver's routines and its module-level state. Everything here is plain
// procedural code over the Windows 3.1 operations of win16.h.
#pragma once

#include "win16.h"

constexpr int16_t MAX_BUBBLES = 13;

// Module-level state: zero at start, except nBubbles and dwRandomState.
extern BOOL fStopRequested;
extern HWND hwndSaver;
extern BOOL fSetupFailed;
extern HDC hdcScreen;
extern HDC hdcWindow;
extern HDC hdcBackdrop;
extern int16_t cxScreen;
extern int16_t cyScreen;
extern HBITMAP hbmBackdrop;
extern HGDIOBJ hbmBackdropOld;
extern HBRUSH hbrTint;
extern HGDIOBJ hbrBackdropOld;
extern HBRUSH hbrNull;
extern HGDIOBJ hbrWindowOld;
extern HPEN hpenBubble;
extern HGDIOBJ hpenWindowOld;
extern HCURSOR hcurFishRight;
extern HCURSOR hcurFishLeft;
extern HCURSOR hcurPrevious;
extern DWORD dwRandomState;
extern POINT ptCursor;
extern int16_t dxFish;
extern int16_t dyFish;
extern int16_t xFishExpected;
extern int16_t nBubbles;
extern POINT aptBubble[MAX_BUBBLES];
extern WNDCLASS wcSaver;

// Run state: set up when RunFrameLoop starts.
extern DWORD dwNextTick;
extern int16_t iFishHeading;
extern float fishPhase;
extern int16_t aBubbleSize[MAX_BUBBLES];
extern int16_t aBubbleAge[MAX_BUBBLES];

// The texts of the two message boxes.
extern const char szAboutText[];
extern const char szAboutCaption[];
extern const char szFailureText[];
extern const char szFailureCaption[];

// Start-up, command line and the saver window.
int16_t WinMain(HINSTANCE hInstance, HINSTANCE hPrevInstance, LPSTR lpCmdLine, int16_t nCmdShow);
BOOL IsSaverSwitch(LPSTR lpCmdLine);
ATOM RegisterSaverClass(HINSTANCE hInstance);
BOOL CreateSaverWindow(HINSTANCE hInstance);
LRESULT MAINWNDPROC(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);

// Drawing surfaces.
void SetUpSurfaces(HINSTANCE hInstance);
void StartShow();
void TearDownSurfaces();

// Animation.
int16_t NextRandom();
void RunFrameLoop();
void DrawShimmer();
void PumpOneMessage();
void PlaceFish();
void StepFish();
void InitBubbles();
void EraseBubbles();
void StepBubbles();
void DrawBubbles();

// Puts every module-level value back to its start value, as a fresh process
// has it; run state goes back to zero. For running the saver more than once in
// one process.
void ResetSaverState();
