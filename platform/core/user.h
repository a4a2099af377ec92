// Pieces of the window manager that every backend shares: the table of
// window classes, the task's message queue, and the characters of keys.
#pragma once

#include <algorithm>
#include <deque>
#include <map>
#include <string>
#include <vector>

#include "platform/engine/gdi.h"
#include "shell/win16.h"

namespace bf {

// Window classes, found by name without regard to case, or by atom.
class WindowClassTable {
 public:
  // 0 if the record is unusable or a class of that name exists.
  ATOM Register(const WNDCLASS* wc);
  // The registered record (its name pointers cleared), or nullptr.
  const WNDCLASS* Find(LPCSTR nameOrAtom) const;

 private:
  struct Entry {
    std::string name;
    ATOM atom;
    WNDCLASS record;
  };
  std::vector<Entry> entries_;
  ATOM nextAtom_ = 0xC000;
};

// The task's message queue. Each message is input (the user's, or what
// follows from it) or the task's own: the move its SetCursorPos makes. A
// display that paces the task holds a frame for its own messages and ends
// the wait for input.
class MessageQueue {
 public:
  void Post(const MSG& msg) { queue_.push_back({msg, false}); }
  // Goes before everything waiting (a character after its key).
  void PostFirst(const MSG& msg) { queue_.push_front({msg, false}); }
  // Mouse moves are not queued one by one: a waiting move at the end of the
  // queue is brought up to date, as on Windows. The user's move makes the
  // waiting one input; the task's own leaves it what it was.
  void PostMouseMove(HWND hwnd, WPARAM flags, LPARAM where, bool own = false);
  // The first message for hwnd (0: any) in [first, last] (0, 0: any),
  // removed if asked.
  bool Take(MSG* msg, HWND hwnd, UINT first, UINT last, bool remove);
  void RemoveWindow(HWND hwnd);
  size_t Size() const { return queue_.size(); }
  // Whether a message waiting is input rather than the task's own.
  bool HoldsInput() const {
    return std::any_of(queue_.begin(), queue_.end(), [](const Entry& e) { return !e.own; });
  }

  static bool Matches(const MSG& m, HWND hwnd, UINT first, UINT last) {
    return (hwnd == 0 || m.hwnd == hwnd) &&
           ((first == 0 && last == 0) || (m.message >= first && m.message <= last));
  }

 private:
  struct Entry {
    MSG msg;
    bool own;
  };
  std::deque<Entry> queue_;
};

// What PeekMessage gives out on a real display: a posted message first, else
// WM_PAINT for a shown window that needs painting, else nothing (a cleared
// record).
template <typename Windows>
bool NextMessage(MessageQueue& queue, const Windows& windows, MSG* msg, HWND hwnd, UINT first,
                 UINT last, bool remove) {
  if (queue.Take(msg, hwnd, first, last, remove)) {
    return true;
  }
  for (const auto& [h, w] : windows) {
    const MSG paint{h, WM_PAINT, 0, 0};
    if (w->mapped && w->needsPaint && MessageQueue::Matches(paint, hwnd, first, last)) {
      *msg = paint;
      return true;
    }
  }
  *msg = MSG{0, 0, 0, 0};
  return false;
}

// Puts the character that a key press gave first in the queue: WM_CHAR for
// WM_KEYDOWN, WM_SYSCHAR for WM_SYSKEYDOWN. False (nothing posted) for other
// messages or for no character.
bool PostCharacter(MessageQueue& queue, const MSG* key, WPARAM character);

// The contexts BeginPaint hands out, each until its EndPaint.
class PaintContexts {
 public:
  // A display context on target for hwnd, recorded in *ps (hdc, fErase, the
  // whole window as rcPaint); 0 when none can be had.
  HDC Begin(Gdi& gdi, DrawTarget* target, HWND hwnd, PAINTSTRUCT* ps, int32_t width,
            int32_t height);
  void End(Gdi& gdi, HWND hwnd, const PAINTSTRUCT* ps);
  bool Holds(HDC hdc) const { return open_.count(hdc) != 0; }
  size_t Size() const { return open_.size(); }

 private:
  std::map<HDC, HWND> open_;
};

// The virtual key of the character keys: letters, digits, space, Enter,
// Escape, Backspace and Tab give a character (letters in lower case unless
// shifted); other keys give 0.
WPARAM CharacterOfKey(WPARAM key, bool shift);

}  // namespace bf
