#include "numbers.h"

#include <charconv>
#include <cmath>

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
  auto [end, ec] =
      std::from_chars(text.data(), text.data() + text.size(), v, std::chars_format::fixed);
  if (ec != std::errc() || end != text.data() + text.size() || !std::isfinite(v) || v > max) {
    return false;
  }
  *value = v;
  return true;
}

}  // namespace bf
