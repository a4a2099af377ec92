#include "user.h"

#include <algorithm>
#include <cctype>

namespace bf {
namespace {

std::string Lower(const char* s) {
  std::string out(s);
  for (char& c : out) {
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  return out;
}

}  // namespace

ATOM WindowClassTable::Register(const WNDCLASS* wc) {
  if (wc == nullptr || wc->lpfnWndProc == nullptr || wc->lpszClassName == nullptr ||
      IS_INTRESOURCE(wc->lpszClassName)) {
    return 0;
  }
  const std::string name = Lower(wc->lpszClassName);
  for (const Entry& e : entries_) {
    if (e.name == name) {
      return 0;
    }
  }
  Entry e{name, nextAtom_++, *wc};
  e.record.lpszClassName = nullptr;
  e.record.lpszMenuName = nullptr;
  entries_.push_back(e);
  return e.atom;
}

const WNDCLASS* WindowClassTable::Find(LPCSTR nameOrAtom) const {
  if (nameOrAtom == nullptr) {
    return nullptr;
  }
  const bool byAtom = IS_INTRESOURCE(nameOrAtom);
  const std::string name = byAtom ? std::string() : Lower(nameOrAtom);
  for (const Entry& e : entries_) {
    if (byAtom ? e.atom == reinterpret_cast<uintptr_t>(nameOrAtom) : e.name == name) {
      return &e.record;
    }
  }
  return nullptr;
}

void MessageQueue::PostMouseMove(HWND hwnd, WPARAM flags, LPARAM where, bool own) {
  if (!queue_.empty() && queue_.back().msg.message == WM_MOUSEMOVE &&
      queue_.back().msg.hwnd == hwnd) {
    queue_.back().msg.wParam = flags;
    queue_.back().msg.lParam = where;
    queue_.back().own = queue_.back().own && own;
    return;
  }
  queue_.push_back({MSG{hwnd, WM_MOUSEMOVE, flags, where}, own});
}

bool MessageQueue::Take(MSG* msg, HWND hwnd, UINT first, UINT last, bool remove) {
  for (auto it = queue_.begin(); it != queue_.end(); ++it) {
    if (Matches(it->msg, hwnd, first, last)) {
      *msg = it->msg;
      if (remove) {
        queue_.erase(it);
      }
      return true;
    }
  }
  return false;
}

void MessageQueue::RemoveWindow(HWND hwnd) {
  std::erase_if(queue_, [hwnd](const Entry& e) { return e.msg.hwnd == hwnd; });
}

bool PostCharacter(MessageQueue& queue, const MSG* key, WPARAM character) {
  if (key == nullptr || character == 0 ||
      (key->message != WM_KEYDOWN && key->message != WM_SYSKEYDOWN)) {
    return false;
  }
  queue.PostFirst(
      MSG{key->hwnd, key->message == WM_KEYDOWN ? WM_CHAR : WM_SYSCHAR, character, key->lParam});
  return true;
}

HDC PaintContexts::Begin(Gdi& gdi, DrawTarget* target, HWND hwnd, PAINTSTRUCT* ps, int32_t width,
                         int32_t height) {
  const HDC hdc = gdi.CreateDisplayContext(target);
  ps->hdc = hdc;
  ps->fErase = TRUE;  // the class has no background brush to erase with
  ps->rcPaint = RECT{0, 0, static_cast<int16_t>(width), static_cast<int16_t>(height)};
  if (hdc != 0) {
    open_[hdc] = hwnd;
  }
  return hdc;
}

void PaintContexts::End(Gdi& gdi, HWND hwnd, const PAINTSTRUCT* ps) {
  if (ps == nullptr) {
    return;
  }
  auto it = open_.find(ps->hdc);
  if (it != open_.end() && it->second == hwnd) {
    gdi.ReleaseDisplayContext(ps->hdc, nullptr);
    open_.erase(it);
  }
}

WPARAM CharacterOfKey(WPARAM key, bool shift) {
  if (key >= 'A' && key <= 'Z') {
    return shift ? key : static_cast<WPARAM>(key + ('a' - 'A'));
  }
  if (key >= '0' && key <= '9') {
    return key;
  }
  switch (key) {
    case VK_SPACE:
    case VK_RETURN:
    case VK_ESCAPE:
    case VK_BACK:
    case VK_TAB:
      return key;
    default:
      return 0;
  }
}

}  // namespace bf
