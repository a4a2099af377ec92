/*
 * Turns a page's query string into a WebQuery and writes one back out as JSON. ReadWebQuery cuts
 * the query at '&' and '=', decodes both halves, refuses a repeated name and hands each pair to
 * Take, which checks the value and fills in one setting. Everything goes into a local WebQuery
 * that is copied to the caller's only after the last check, so a refused query leaves that one
 * untouched. Problems come back as text, and nullopt means success.
 */
#include "web_query.h"

#include <cstdio>
#include <vector>

#include "platform/system/machine_speed.h"
#include "platform/system/numbers.h"
#include "platform/system/quote.h"

namespace bf {
namespace {

// As bubblefish-virtual's --seconds: a virtual second at the fastest
// machine takes about a second of wall time.
constexpr double kMaxSeconds = 3600;
constexpr int64_t kLargestSideOfQuery = 32767;

// The -1 lets Decoded use one function both to test for a hex digit and to get its value.
int HexValue(char c) {
  if (c >= '0' && c <= '9') {
    return c - '0';
  }
  if (c >= 'a' && c <= 'f') {
    return c - 'a' + 10;
  }
  if (c >= 'A' && c <= 'F') {
    return c - 'A' + 10;
  }
  return -1;
}

// A form field's text: '+' is a blank, %XX the byte XX; a '%' without two
// hex digits after it stays as it is, as the browser's own reading has it.
std::string Decoded(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); i++) {
    if (text[i] == '+') {
      out += ' ';
    } else if (text[i] == '%' && i + 2 < text.size() && HexValue(text[i + 1]) >= 0 &&
               HexValue(text[i + 2]) >= 0) {
      // "%41" gives 4 * 16 + 1 = 65, an 'A'. The result is not read again, so "%2541" ends as
      // "%41".
      out += static_cast<char>(HexValue(text[i + 1]) * 16 + HexValue(text[i + 2]));
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

std::optional<std::string> Take(const std::string& name, const std::string& v, WebQuery* q) {
  if (name == "size") {
    const size_t x = v.find('x');
    int64_t w = 0, h = 0;
    // The npos test has to come first: x + 1 would otherwise wrap to 0 and the height would be
    // read from the start of the text.
    if (x == std::string::npos ||
        !ParseWholeNumber(std::string_view(v).substr(0, x), 1, kLargestSideOfQuery, &w) ||
        !ParseWholeNumber(std::string_view(v).substr(x + 1), 1, kLargestSideOfQuery, &h)) {
      return "size: '" + Printable(v) + "' is not WIDTHxHEIGHT with each from 1 to 32767";
    }
    q->width = static_cast<int32_t>(w);
    q->height = static_cast<int32_t>(h);
    q->deterministic = true;
  } else if (name == "seconds") {
    if (!ParseDecimal(v, kMaxSeconds, &q->seconds)) {
      return "seconds: '" + Printable(v) + "' is not a number of seconds from 0 to 3600";
    }
    q->deterministic = true;
  } else if (name == "fps") {
    int64_t n = 0;
    if (!ParseWholeNumber(v, 1, kLargestFps, &n)) {
      return "fps: '" + Printable(v) + "' is not a whole number from 1 to " +
             std::to_string(kLargestFps);
    }
    q->fps = static_cast<uint32_t>(n);
    q->deterministic = true;
  } else if (name == "args") {
    // Taken as it is, empty included: "args=" replaces the default "/S" with nothing.
    q->args = v;
    q->deterministic = true;
  } else if (name == "speed") {
    int64_t n = 0;
    if (!ParseWholeNumber(v, 0, kLargestFps, &n)) {
      return "speed: '" + Printable(v) + "' is not a whole number from 0 to " +
             std::to_string(kLargestFps);
    }
    // Does not set deterministic, so that ReadWebQuery can tell the two kinds of page apart.
    q->speed = static_cast<uint32_t>(n);
  } else if (name == "trace") {
    int64_t n = 0;
    if (!ParseWholeNumber(v, 0, 1, &n)) {
      return "trace: '" + Printable(v) + "' is not 0 or 1";
    }
    q->trace = n == 1;
  } else {
    return "'" + Printable(name) + "' is not one of seconds, size, fps, args, speed and trace";
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::string> ReadWebQuery(std::string_view query, WebQuery* out) {
  if (query.starts_with('?')) {
    query.remove_prefix(1);
  }
  WebQuery q;
  std::vector<std::string> seen;
  bool speedGiven = false;
  while (!query.empty()) {
    const size_t amp = query.find('&');
    const std::string_view field = query.substr(0, amp);
    // Without another '&' the field was all that remained, and the empty view ends the loop.
    query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
    if (field.empty()) {
      continue;  // "a=1&&b=2", or a '&' at the end
    }
    const size_t eq = field.find('=');
    const std::string name = Decoded(field.substr(0, eq));
    const std::string value =
        eq == std::string_view::npos ? std::string() : Decoded(field.substr(eq + 1));
    // Names are compared after decoding, so "fps" and "fp%73" count as the same one.
    for (const std::string& s : seen) {
      if (s == name) {
        return "'" + Printable(name) + "' is given twice; each may be given once";
      }
    }
    seen.push_back(name);
    // Noted apart from the value, since "speed=20" leaves q.speed equal to its default.
    speedGiven = speedGiven || name == "speed";
    if (auto problem = Take(name, value, &q)) {
      return problem;
    }
  }
  // Tested after the loop, so the order of the fields makes no difference.
  if (q.deterministic && speedGiven) {
    return "speed is the interactive page's, and seconds, size, fps and args the "
           "deterministic page's: give one or the other";
  }
  *out = q;
  return std::nullopt;
}

std::string JsonString(std::string_view text) {
  std::string out = "\"";
  for (char c : text) {
    // Where char is signed, bytes from 0x80 up would be negative and pass for control characters
    // below 0x20.
    const auto u = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (u < 0x20 || u == 0x7F) {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\u%04x", u);
      out += escaped;
    } else {
      out += c;
    }
  }
  return out + "\"";
}

std::string WebQueryJson(const WebQuery& q) {
  // Room for the longest numbers; args has no length limit and is therefore appended outside the
  // buffer.
  char numbers[200];
  std::snprintf(numbers, sizeof numbers,
                "\"deterministic\":%s,\"width\":%d,\"height\":%d,\"seconds\":%.17g,\"fps\":%u,"
                "\"speed\":%u,\"trace\":%s",
                q.deterministic ? "true" : "false", q.width, q.height, q.seconds, q.fps, q.speed,
                q.trace ? "true" : "false");
  return std::string("{") + numbers + ",\"args\":" + JsonString(q.args) + "}";
}

}  // namespace bf
