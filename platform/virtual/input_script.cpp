#include "input_script.h"

#include "platform/system/numbers.h"
#include "platform/system/quote.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <sstream>

namespace bf {
namespace {

std::string Lower(std::string s) {
  for (char& c : s) {
    if (c >= 'A' && c <= 'Z') {
      c = static_cast<char>(c - 'A' + 'a');
    }
  }
  return s;
}

bool ParseKey(const std::string& word, WPARAM* key) {
  const std::string w = Lower(word);
  if (w.size() == 1 && ((w[0] >= 'a' && w[0] <= 'z') || (w[0] >= '0' && w[0] <= '9'))) {
    *key = static_cast<WPARAM>(w[0] >= 'a' ? w[0] - 'a' + 'A' : w[0]);
    return true;
  }
  static const struct {
    const char* name;
    WPARAM key;
  } kNames[] = {{"space", VK_SPACE},     {"enter", VK_RETURN},   {"escape", VK_ESCAPE},
                {"tab", VK_TAB},         {"backspace", VK_BACK}, {"shift", VK_SHIFT},
                {"control", VK_CONTROL}, {"alt", VK_MENU}};
  for (const auto& n : kNames) {
    if (w == n.name) {
      *key = n.key;
      return true;
    }
  }
  if (w.size() >= 2 && w.size() <= 3 && w[0] == 'f') {
    int n = 0;
    auto [end, ec] = std::from_chars(w.data() + 1, w.data() + w.size(), n);
    if (ec == std::errc() && end == w.data() + w.size() && n >= 1 && n <= 12) {
      *key = static_cast<WPARAM>(VK_F1 + n - 1);
      return true;
    }
  }
  return false;
}

bool ParseButtons(const std::string& word, WPARAM* flags) {
  int64_t number = 0;
  if (ParseWholeNumber(word, 0, 0xFFFF, &number)) {
    *flags = static_cast<WPARAM>(number);
    return true;
  }
  // A mask of MK_ flags may also be written in hexadecimal, after 0x.
  if (word.size() > 2 && word[0] == '0' && (word[1] == 'x' || word[1] == 'X')) {
    unsigned long hex = 0;
    auto [end, ec] = std::from_chars(word.data() + 2, word.data() + word.size(), hex, 16);
    if (ec == std::errc() && end == word.data() + word.size() && hex <= 0xFFFF) {
      *flags = static_cast<WPARAM>(hex);
      return true;
    }
    return false;
  }
  WPARAM result = 0;
  std::stringstream parts(Lower(word));
  std::string part;
  while (std::getline(parts, part, '+')) {
    if (part == "lbutton") {
      result |= MK_LBUTTON;
    } else if (part == "rbutton") {
      result |= MK_RBUTTON;
    } else if (part == "mbutton") {
      result |= MK_MBUTTON;
    } else if (part == "shift") {
      result |= MK_SHIFT;
    } else if (part == "control") {
      result |= MK_CONTROL;
    } else if (part != "none") {
      return false;
    }
  }
  *flags = result;
  return true;
}

bool ParseCoordinate(const std::string& word, int16_t* v) {
  int64_t n = 0;
  if (!ParseWholeNumber(word, -32768, 32767, &n)) {
    return false;
  }
  *v = static_cast<int16_t>(n);
  return true;
}

// One line; returns what was expected where it went wrong, or "" if fine.
std::string ParseLine(const std::vector<std::string>& w, std::vector<InputEvent>* events) {
  double seconds = 0;
  if (!ParseDecimal(w[0], 1e7, &seconds)) {
    return "a time in seconds from 0 to 10000000 first, not '" + Printable(w[0]) + "'";
  }
  InputEvent e;
  e.atMs = static_cast<uint64_t>(std::llround(seconds * 1000.0));
  if (w.size() < 2) {
    return "an event after the time: move, key, keydown, keyup, syskey or button";
  }
  const std::string verb = Lower(w[1]);
  if (verb == "move") {
    if (w.size() < 4 || w.size() > 5 || !ParseCoordinate(w[2], &e.x) ||
        !ParseCoordinate(w[3], &e.y)) {
      return "'move X Y [BUTTONS]' with X and Y whole numbers from -32768 to 32767";
    }
    if (w.size() == 5 && !ParseButtons(w[4], &e.flags)) {
      return "buttons as lbutton, rbutton, mbutton, shift, control joined by '+', or a number "
             "from 0 to 65535 (0xFFFF), not '" +
             Printable(w[4]) + "'";
    }
    e.kind = InputEvent::Kind::kMouseMove;
    events->push_back(e);
    return "";
  }
  if (verb == "key" || verb == "keydown" || verb == "keyup" || verb == "syskey") {
    if (w.size() != 3 || !ParseKey(w[2], &e.key)) {
      return "'" + verb +
             " KEY' with KEY a letter, a digit, space, enter, escape, tab, "
             "backspace, shift, control, alt or f1..f12";
    }
    if (verb == "keydown" || verb == "keyup") {
      e.kind = verb == "keydown" ? InputEvent::Kind::kKeyDown : InputEvent::Kind::kKeyUp;
      events->push_back(e);
      return "";
    }
    const bool system = verb == "syskey";
    e.kind = system ? InputEvent::Kind::kSysKeyDown : InputEvent::Kind::kKeyDown;
    events->push_back(e);
    e.kind = system ? InputEvent::Kind::kSysKeyUp : InputEvent::Kind::kKeyUp;
    events->push_back(e);
    return "";
  }
  if (verb == "button") {
    WPARAM button = 0;
    const std::string which = w.size() == 4 ? Lower(w[2]) : "";
    if (which == "lbutton")
      button = MK_LBUTTON;
    if (which == "rbutton")
      button = MK_RBUTTON;
    if (which == "mbutton")
      button = MK_MBUTTON;
    const std::string state = w.size() == 4 ? Lower(w[3]) : "";
    if (button == 0 || (state != "down" && state != "up")) {
      return "'button lbutton|rbutton|mbutton down|up'";
    }
    e.kind = state == "down" ? InputEvent::Kind::kButtonDown : InputEvent::Kind::kButtonUp;
    e.flags = button;
    events->push_back(e);
    return "";
  }
  return "an event move, key, keydown, keyup, syskey or button, not '" + Printable(w[1]) + "'";
}

// One line of a script, numbered from 1: its events go to *parsed.
bool ParseScriptLine(std::string line, int number, const std::string& name,
                     std::vector<InputEvent>* parsed, std::string* error) {
  // A byte-order mark, as some editors start a UTF-8 file with, is no word.
  if (number == 1 && line.starts_with("\xEF\xBB\xBF")) {
    line.erase(0, 3);
  }
  const size_t hash = line.find('#');
  if (hash != std::string::npos) {
    line.erase(hash);
  }
  std::istringstream words(line);
  std::vector<std::string> w;
  for (std::string word; words >> word;) {
    w.push_back(word);
  }
  if (w.empty()) {
    return true;
  }
  const std::string expected = ParseLine(w, parsed);
  if (!expected.empty()) {
    *error = Printable(name, SIZE_MAX) + ":" + std::to_string(number) + ": expected " + expected;
    return false;
  }
  return true;
}

// The events in the order of their times, those of one time in the script's
// order: one stable sort, so that a display schedules each at its end rather
// than inserting it among the others.
void AppendInTimeOrder(std::vector<InputEvent>& parsed, std::vector<InputEvent>* events) {
  std::stable_sort(parsed.begin(), parsed.end(),
                   [](const InputEvent& a, const InputEvent& b) { return a.atMs < b.atMs; });
  events->insert(events->end(), std::make_move_iterator(parsed.begin()),
                 std::make_move_iterator(parsed.end()));
}

}  // namespace

bool ParseInputScript(const std::string& text, const std::string& name,
                      std::vector<InputEvent>* events, std::string* error) {
  std::vector<InputEvent> parsed;
  std::string line;
  int number = 0;
  bool afterCr = false;
  for (const char c : text) {
    if (c == '\n' && afterCr) {
      afterCr = false;
      continue;  // the end of a CRLF line, ended at its CR
    }
    afterCr = c == '\r';
    if (c == '\n' || c == '\r') {
      if (!ParseScriptLine(line, ++number, name, &parsed, error)) {
        return false;
      }
      line.clear();
    } else {
      line += c;
    }
  }
  if (!line.empty() && !ParseScriptLine(line, ++number, name, &parsed, error)) {
    return false;
  }
  AppendInTimeOrder(parsed, events);
  return true;
}

bool ReadInputScript(const std::string& path, std::vector<InputEvent>* events, std::string* error) {
  FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) {
    *error =
        "cannot read the input script " + Printable(path, SIZE_MAX) + ": " + std::strerror(errno);
    return false;
  }
  std::vector<InputEvent> parsed;
  std::string line;
  int number = 0;
  size_t total = 0;
  bool ok = true;
  auto endLine = [&] {
    ok = ParseScriptLine(line, ++number, path, &parsed, error);
    line.clear();
    if (ok && parsed.size() > kMaxScriptEvents) {
      *error = Printable(path, SIZE_MAX) + ":" + std::to_string(number) + ": more than " +
               std::to_string(kMaxScriptEvents) + " events";
      ok = false;
    }
  };
  bool afterCr = false;
  for (int c = std::getc(file); ok && c != EOF; c = std::getc(file)) {
    const bool lineFeedOfCrlf = c == '\n' && afterCr;
    afterCr = c == '\r';
    if (++total > kMaxScriptBytes) {
      *error = Printable(path, SIZE_MAX) + ": the script is longer than " +
               std::to_string(kMaxScriptBytes >> 20) + " MiB";
      ok = false;
    } else if (lineFeedOfCrlf) {
      // The end of a CRLF line, ended at its CR.
    } else if (c == '\n' || c == '\r') {
      endLine();
    } else if (line.size() == kMaxScriptLine) {
      *error = Printable(path, SIZE_MAX) + ":" + std::to_string(number + 1) +
               ": the line is longer than " + std::to_string(kMaxScriptLine) + " bytes";
      ok = false;
    } else {
      line += static_cast<char>(c);
    }
  }
  if (ok && std::ferror(file) != 0) {
    *error =
        "cannot read the input script " + Printable(path, SIZE_MAX) + ": " + std::strerror(errno);
    ok = false;
  } else if (ok && !line.empty()) {
    endLine();  // the last line, without its newline
  }
  std::fclose(file);
  if (ok) {
    AppendInTimeOrder(parsed, events);
  }
  return ok;
}

}  // namespace bf
