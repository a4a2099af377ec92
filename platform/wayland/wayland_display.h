// The Wayland platform: the saver on a wlroots compositor. The screen is one
// output, read through a screen copy when the saver reads it; the saver's
// window is a layer-shell surface on the overlay layer that covers the output
// and takes the keyboard; drawing goes into a client-side framebuffer with
// the shared raster engine and is presented in shared-memory buffers at most
// once per frame of the compositor; the pointer is moved with a virtual
// pointer, since no client may warp it otherwise.
//
// The process ends on its own on SIGINT, SIGTERM or SIGHUP (128 + the
// signal, after the desktop is given back) and on a lost connection (255,
// with one line on stderr).
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "../resources.h"
#include "../software_display.h"

namespace bf {

namespace wayland {
struct Connection;
struct SaverWindow;
struct CursorImage;
class ScreenSource;
class Input;
}  // namespace wayland

class WaylandDisplay : public SoftwareDisplay {
 public:
  // nullptr with the reason, naming what is missing, when no compositor with
  // the protocols the saver needs can be had.
  static std::unique_ptr<WaylandDisplay> Open(std::string* error);
  ~WaylandDisplay() override;

  HINSTANCE Instance() const { return instance_; }
  uint32_t FramesPerSecond() const { return fps_; }

  // The calls of its own; the rest are the software display's.
  HICON LoadIcon(HINSTANCE hInstance, LPCSTR lpIconName) override;
  HWND CreateWindow(LPCSTR lpClassName, LPCSTR lpWindowName, DWORD dwStyle, int16_t x, int16_t y,
                    int16_t nWidth, int16_t nHeight, HWND hWndParent, HMENU hMenu,
                    HINSTANCE hInstance, LPVOID lpParam) override;
  BOOL ShowWindow(HWND hwnd, int16_t nCmdShow) override;
  void UpdateWindow(HWND hwnd) override;
  BOOL DestroyWindow(HWND hwnd) override;
  LRESULT DefWindowProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) override;
  BOOL PeekMessage(MSG* lpMsg, HWND hwnd, UINT uFilterFirst, UINT uFilterLast,
                   UINT fuRemove) override;
  BOOL TranslateMessage(const MSG* lpMsg) override;
  HCURSOR LoadCursor(HINSTANCE hInstance, LPCSTR lpCursorName) override;
  HCURSOR SetCursor(HCURSOR hcur) override;
  BOOL DestroyCursor(HCURSOR hcur) override;
  void GetCursorPos(POINT* lpPoint) override;
  void SetCursorPos(int16_t x, int16_t y) override;
  int16_t MessageBox(HWND hwndParent, LPCSTR lpszText, LPCSTR lpszTitle, UINT fuStyle) override;
  int16_t GetSystemMetrics(int16_t nIndex) override;
  DWORD timeGetTime() override;

 protected:
  WaylandDisplay();
  // Ends the process if a signal came or the connection is lost.
  void CheckSignal();

 private:
  DrawTarget* TargetOf(HWND hwnd) override;
  WNDPROC ProcedureOf(HWND hwnd) override;
  DrawTarget* StartPaint(HWND hwnd, int32_t* width, int32_t* height) override;
  [[noreturn]] void RestoreAndExit(int status);
  // Reads and handles what the compositor sent, waiting up to waitMs for it.
  void Pump(int waitMs);
  void Present();
  void Pace();
  wayland::SaverWindow* FindWindow(HWND hwnd);
  void ShowCursor();
  void CoverOtherOutputs();

  std::unique_ptr<wayland::Connection> w_;
  std::unique_ptr<wayland::ScreenSource> screen_;
  std::unique_ptr<wayland::Input> input_;
  std::map<HWND, std::unique_ptr<wayland::SaverWindow>> windows_;
  std::vector<std::unique_ptr<wayland::SaverWindow>> covers_;  // the other outputs
  std::map<HCURSOR, std::unique_ptr<wayland::CursorImage>> cursors_;
  std::map<HICON, IconImage> icons_;
  HCURSOR currentCursor_ = 0;
  HINSTANCE instance_ = 0;
  uint32_t fps_ = 20;
  uint64_t frameStartNs_ = 0;
};

}  // namespace bf
