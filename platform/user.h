// Pieces of the window manager that every backend shares: the table of
// window classes, the task's message queue, and the characters of keys.
#pragma once

#include <deque>
#include <string>
#include <vector>

#include "../shell/win16.h"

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

// The task's message queue.
class MessageQueue {
 public:
  void Post(const MSG& msg) { queue_.push_back(msg); }
  // Goes before everything waiting (a character after its key).
  void PostFirst(const MSG& msg) { queue_.push_front(msg); }
  // Mouse moves are not queued one by one: a waiting move at the end of the
  // queue is brought up to date, as on Windows.
  void PostMouseMove(HWND hwnd, WPARAM flags, LPARAM where);
  // The first message for hwnd (0: any) in [first, last] (0, 0: any),
  // removed if asked.
  bool Take(MSG* msg, HWND hwnd, UINT first, UINT last, bool remove);
  void RemoveWindow(HWND hwnd);
  size_t Size() const { return queue_.size(); }

  static bool Matches(const MSG& m, HWND hwnd, UINT first, UINT last) {
    return (hwnd == 0 || m.hwnd == hwnd) &&
           ((first == 0 && last == 0) || (m.message >= first && m.message <= last));
  }

 private:
  std::deque<MSG> queue_;
};

// The virtual key of the character keys: letters, digits, space, Enter,
// Escape, Backspace and Tab give a character (letters in lower case unless
// shifted); other keys give 0.
WPARAM CharacterOfKey(WPARAM key, bool shift);

}  // namespace bf
