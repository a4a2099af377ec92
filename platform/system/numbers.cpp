#include "numbers.h"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <string>
#include <version>

namespace bf {
namespace {

bool IsDigit(char c) {
  return c >= '0' && c <= '9';
}

}  // namespace

bool ParseWholeNumber(std::string_view text, int64_t min, int64_t max, int64_t* value) {
  const std::string_view digits = min < 0 && text.starts_with('-') ? text.substr(1) : text;
  if (digits.empty()) {
    return false;
  }
  for (char c : digits) {
    if (!IsDigit(c)) {
      return false;
    }
  }
  int64_t v = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  if (ec != std::errc() || end != text.data() + text.size() || v < min || v > max) {
    return false;
  }
  *value = v;
  return true;
}

bool ParseDecimal(std::string_view text, double max, double* value) {
  int digits = 0, points = 0;
  for (char c : text) {
    if (IsDigit(c)) {
      digits++;
    } else if (c == '.') {
      points++;
    } else {
      return false;
    }
  }
  if (digits == 0 || points > 1) {
    return false;
  }
  double v = 0;
#if defined(__cpp_lib_to_chars)
  auto [end, ec] =
      std::from_chars(text.data(), text.data() + text.size(), v, std::chars_format::fixed);
  if (ec != std::errc() || end != text.data() + text.size()) {
    return false;
  }
#else
  // A library without from_chars for fractions (Emscripten's): strtod reads
  // the same digits and point the same way in the C locale, which the page
  // never leaves.
  const std::string copy(text);
  char* end = nullptr;
  v = std::strtod(copy.c_str(), &end);
  if (end != copy.c_str() + copy.size()) {
    return false;
  }
#endif
  if (!std::isfinite(v) || v > max) {
    return false;
  }
  *value = v;
  return true;
}

}  // namespace bf
