// preview_monitor.exe SCR DONE: plays the Screen Saver settings dialog for
// the Wine tests. It shows a dialog-like window holding a 152 x 112 child,
// the little monitor, and starts `SCR /p HWND` on that child, as the dialog
// does. It prints the child's handle and where it is on the screen:
//
//   monitor HWND X Y
//
// Once a window of the saver's shows in the monitor it says so, with its size
// and whether it takes input:
//
//   child W H enabled|disabled
//
// Once the file DONE exists it says how many visible top-level windows the
// saver has (a dialog it should not have shown), destroys the monitor, and
// says how the saver ended and how long after:
//
//   windows N
//   ended STATUS MS      (or "still running" after 10 s, when it is killed)
#include <windows.h>

#include <cstdio>
#include <string>

namespace {

constexpr int kWidth = 152;
constexpr int kHeight = 112;
constexpr UINT_PTR kTimer = 1;

HWND g_monitor = nullptr;
PROCESS_INFORMATION g_saver = {};
std::string g_done;

BOOL CALLBACK CountWindow(HWND hwnd, LPARAM counted) {
  DWORD pid = 0;
  GetWindowThreadProcessId(hwnd, &pid);
  if (pid == g_saver.dwProcessId && IsWindowVisible(hwnd)) {
    ++*reinterpret_cast<int*>(counted);
  }
  return TRUE;
}

bool g_childSeen = false;

BOOL CALLBACK ShowChild(HWND hwnd, LPARAM) {
  DWORD pid = 0;
  GetWindowThreadProcessId(hwnd, &pid);
  RECT r = {};
  GetWindowRect(hwnd, &r);
  if (!g_childSeen && pid == g_saver.dwProcessId && GetParent(hwnd) == g_monitor &&
      IsWindowVisible(hwnd)) {
    g_childSeen = true;
    std::printf("child %ld %ld %s\n", r.right - r.left, r.bottom - r.top,
                IsWindowEnabled(hwnd) ? "enabled" : "disabled");
    std::fflush(stdout);
  }
  return TRUE;
}

void Finish(HWND dialog) {
  int windows = 0;
  EnumWindows(CountWindow, reinterpret_cast<LPARAM>(&windows));
  std::printf("windows %d\n", windows);
  const ULONGLONG start = GetTickCount64();
  DestroyWindow(g_monitor);
  g_monitor = nullptr;
  // The saver's child goes with the monitor; the saver has to notice.
  if (WaitForSingleObject(g_saver.hProcess, 10000) == WAIT_OBJECT_0) {
    DWORD status = 0;
    GetExitCodeProcess(g_saver.hProcess, &status);
    std::printf("ended %lu %llu\n", status, GetTickCount64() - start);
  } else {
    std::printf("still running\n");
    TerminateProcess(g_saver.hProcess, 1);
  }
  std::fflush(stdout);
  DestroyWindow(dialog);
}

LRESULT CALLBACK DialogProcedure(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_TIMER:
      if (g_monitor != nullptr && !g_childSeen) {
        EnumChildWindows(g_monitor, ShowChild, 0);
      }
      if (g_monitor != nullptr && GetFileAttributesA(g_done.c_str()) != INVALID_FILE_ATTRIBUTES) {
        KillTimer(hwnd, kTimer);
        Finish(hwnd);
      }
      return 0;
    case WM_DESTROY:
      PostQuitMessage(0);
      return 0;
    default:
      return DefWindowProcA(hwnd, message, wParam, lParam);
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: preview_monitor SCR DONE\n");
    return 2;
  }
  g_done = argv[2];
  const HINSTANCE instance = GetModuleHandleA(nullptr);
  WNDCLASSA dialogClass = {};
  dialogClass.lpfnWndProc = DialogProcedure;
  dialogClass.hInstance = instance;
  dialogClass.hbrBackground = static_cast<HBRUSH>(GetStockObject(LTGRAY_BRUSH));
  dialogClass.lpszClassName = "PreviewDialog";
  WNDCLASSA monitorClass = {};
  monitorClass.lpfnWndProc = DefWindowProcA;
  monitorClass.hInstance = instance;
  monitorClass.hbrBackground = static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH));
  monitorClass.lpszClassName = "PreviewMonitor";
  if (RegisterClassA(&dialogClass) == 0 || RegisterClassA(&monitorClass) == 0) {
    return 3;
  }
  HWND dialog =
      CreateWindowA("PreviewDialog", "Screen Saver", WS_POPUP | WS_VISIBLE | WS_CLIPCHILDREN, 100,
                    100, 300, 220, nullptr, nullptr, instance, nullptr);
  g_monitor = CreateWindowA("PreviewMonitor", "", WS_CHILD | WS_VISIBLE | WS_CLIPCHILDREN, 74, 54,
                            kWidth, kHeight, dialog, nullptr, instance, nullptr);
  if (dialog == nullptr || g_monitor == nullptr) {
    return 3;
  }
  UpdateWindow(dialog);
  POINT corner = {0, 0};
  ClientToScreen(g_monitor, &corner);
  std::printf("monitor %llu %ld %ld\n",
              static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(g_monitor)), corner.x,
              corner.y);
  std::fflush(stdout);

  std::string command = std::string("\"") + argv[1] + "\" /p " +
                        std::to_string(reinterpret_cast<uintptr_t>(g_monitor));
  STARTUPINFOA startup = {};
  startup.cb = sizeof startup;
  // Under a loaded Wine a start now and then fails (once in the 40 runs of
  // the suite of one loop): tried again a few times, each failure said.
  bool started = false;
  for (int attempt = 0; attempt < 5 && !started; attempt++) {
    started = CreateProcessA(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                             &startup, &g_saver) != 0;
    if (!started) {
      std::printf("cannot start %s (error %lu)\n", command.c_str(), GetLastError());
      std::fflush(stdout);
      Sleep(500);
    }
  }
  if (!started) {
    return 4;
  }
  SetTimer(dialog, kTimer, 50, nullptr);
  MSG msg;
  while (GetMessageA(&msg, nullptr, 0, 0) > 0) {
    TranslateMessage(&msg);
    DispatchMessageA(&msg);
  }
  return 0;
}
