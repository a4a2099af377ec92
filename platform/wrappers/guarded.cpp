#include "guarded.h"

#include <array>

namespace bf {

std::string_view CallName(Call call) {
  // In the order of Call.
  static constexpr std::array<std::string_view, kCallCount> kNames = {
      "RegisterClass",    "LoadIcon",      "CreateWindow",       "ShowWindow",
      "UpdateWindow",     "DestroyWindow", "BeginPaint",         "EndPaint",
      "DefWindowProc",    "PeekMessage",   "TranslateMessage",   "DispatchMessage",
      "LoadCursor",       "SetCursor",     "DestroyCursor",      "GetCursorPos",
      "SetCursorPos",     "MessageBox",    "GetSystemMetrics",   "GetDC",
      "GetWindowDC",      "ReleaseDC",     "CreateCompatibleDC", "CreateCompatibleBitmap",
      "CreateSolidBrush", "CreatePen",     "GetStockObject",     "SelectObject",
      "DeleteObject",     "DeleteDC",      "Rectangle",          "BitBlt",
      "StretchBlt",       "Ellipse",       "timeGetTime",
  };
  return kNames[static_cast<size_t>(call)];
}

}  // namespace bf
