// setup_probe.exe SETUP: starts the setup program SETUP and goes through its
// pages as a user who takes every default would, pressing Next (Install,
// Finish) on each, and says what each page shows, a page once it has stood
// still:
//
//   page
//   control ID CLASS STYLE TEXT     (every visible window in the setup's,
//                                    STYLE in hex; a tree view's item count
//   items N                          follows it)
//   exit STATUS                     (the setup's exit status)
//
// It ends with 0 once the setup has ended, with 1 and a line on stderr where
// the setup does not start, or a page does not come or stand still within
// 60 s.
//
// Started under the name control.exe it is the Control Panel instead: it
// appends its command line to C:\control-command-line.txt and ends.
#include <windows.h>

#include <commctrl.h>
#include <shellapi.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

std::string Utf8(const std::wstring& text) {
  if (text.empty())
    return "";
  const int size = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()),
                                       nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<size_t>(size), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), size,
                      nullptr, nullptr);
  return out;
}

// A window's text, from another process too (WM_GETTEXT is carried across;
// GetWindowText is not), on one line.
std::wstring TextOf(HWND window) {
  wchar_t text[1024] = {};
  DWORD_PTR copied = 0;
  SendMessageTimeoutW(window, WM_GETTEXT, 1024, reinterpret_cast<LPARAM>(text), SMTO_ABORTIFHUNG,
                      2000, &copied);
  std::wstring line(text);
  for (wchar_t& c : line)
    if (c == L'\r' || c == L'\n')
      c = L' ';
  return line;
}

struct Search {
  DWORD process;
  HWND found;
};

// The setup's visible main window, or 0.
HWND MainWindow(DWORD process) {
  Search search = {process, nullptr};
  EnumWindows(
      [](HWND window, LPARAM data) -> BOOL {
        auto* s = reinterpret_cast<Search*>(data);
        DWORD owner = 0;
        GetWindowThreadProcessId(window, &owner);
        wchar_t name[64] = {};
        GetClassNameW(window, name, 64);
        if (owner == s->process && IsWindowVisible(window) && std::wstring(name) == L"#32770" &&
            GetDlgItem(window, IDOK) != nullptr) {
          s->found = window;
          return FALSE;
        }
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&search));
  return search.found;
}

// What the page shows: the lines of every visible window in the main one.
std::string Page(HWND main) {
  std::string page;
  EnumChildWindows(
      main,
      [](HWND window, LPARAM data) -> BOOL {
        if (!IsWindowVisible(window))
          return TRUE;
        auto* lines = reinterpret_cast<std::string*>(data);
        wchar_t name[64] = {};
        GetClassNameW(window, name, 64);
        char head[160];
        std::snprintf(head, sizeof head, "control %d %s %08lx ", GetDlgCtrlID(window),
                      Utf8(name).c_str(),
                      static_cast<unsigned long>(GetWindowLongW(window, GWL_STYLE)));
        // A picture's text is the number of its resource.
        const LONG picture = GetWindowLongW(window, GWL_STYLE) & SS_TYPEMASK;
        const bool named =
            lstrcmpiW(name, L"Static") != 0 || (picture != SS_ICON && picture != SS_BITMAP);
        *lines += head + (named ? Utf8(TextOf(window)) : "") + "\n";
        if (lstrcmpiW(name, WC_TREEVIEWW) == 0) {
          *lines += "items " + std::to_string(SendMessageW(window, TVM_GETCOUNT, 0, 0)) + "\n";
        }
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&page));
  return page;
}

// The page after `previous`, once it is shown and has stood still for
// 0.3 s with its Next button enabled (the files' progress is no page of
// its own here); "" where none comes in 60 s.
std::string NextPage(HANDLE process, DWORD id, const std::string& previous, HWND* main) {
  std::string last;
  int still = 0;
  for (int tick = 0; tick < 600; tick++) {
    if (WaitForSingleObject(process, 100) == WAIT_OBJECT_0)
      return "";
    *main = MainWindow(id);
    if (*main == nullptr)
      continue;
    const std::string page = Page(*main);
    const HWND next = GetDlgItem(*main, IDOK);
    // The files' progress goes on to the finish page by itself.
    const bool progress = page.find(" msctls_progress32 ") != std::string::npos;
    if (page == last && page != previous && !progress && next != nullptr && IsWindowEnabled(next)) {
      if (++still == 3)
        return page;
    } else {
      still = 0;
    }
    last = page;
  }
  return "";
}

int AsControlPanel() {
  FILE* out = _wfopen(L"C:\\control-command-line.txt", L"ab");
  if (out == nullptr)
    return 1;
  std::fprintf(out, "%s\n", Utf8(GetCommandLineW()).c_str());
  std::fclose(out);
  return 0;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  wchar_t self[MAX_PATH] = {};
  GetModuleFileNameW(nullptr, self, MAX_PATH);
  const std::wstring path(self);
  if (lstrcmpiW(path.substr(path.find_last_of(L"\\/") + 1).c_str(), L"control.exe") == 0)
    return AsControlPanel();
  if (argc != 2) {
    std::fprintf(stderr, "usage: setup_probe.exe SETUP\n");
    return 1;
  }
  // As Explorer starts it: the setup asks to be elevated.
  SHELLEXECUTEINFOW start = {};
  start.cbSize = sizeof start;
  start.fMask = SEE_MASK_NOCLOSEPROCESS;
  start.lpVerb = L"open";
  start.lpFile = argv[1];
  start.nShow = SW_SHOWNORMAL;
  if (!ShellExecuteExW(&start) || start.hProcess == nullptr) {
    std::fprintf(stderr, "setup_probe: cannot start the setup (error %lu)\n",
                 static_cast<unsigned long>(GetLastError()));
    return 1;
  }
  const DWORD id = GetProcessId(start.hProcess);
  std::string page;
  HWND main = nullptr;
  // Welcome, components, folder, then finish: the page of the files'
  // progress goes on by itself.
  for (int pages = 0; pages < 4; pages++) {
    page = NextPage(start.hProcess, id, page, &main);
    if (page.empty()) {
      std::fprintf(stderr, "setup_probe: page %d did not come or stand still\n", pages + 1);
      TerminateProcess(start.hProcess, 1);
      return 1;
    }
    std::printf("page\n%s", page.c_str());
    std::fflush(stdout);
    PostMessageW(main, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED),
                 reinterpret_cast<LPARAM>(GetDlgItem(main, IDOK)));
  }
  if (WaitForSingleObject(start.hProcess, 60000) != WAIT_OBJECT_0) {
    std::fprintf(stderr, "setup_probe: the setup did not end after Finish\n");
    TerminateProcess(start.hProcess, 1);
    return 1;
  }
  DWORD status = 0;
  GetExitCodeProcess(start.hProcess, &status);
  std::printf("exit %lu\n", static_cast<unsigned long>(status));
  return 0;
}
