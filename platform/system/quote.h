// Text from outside (a file's words, an option's value, a file name) made
// fit to echo in a one-line message.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace bf {

// The text with control characters, other bytes outside printable ASCII
// and backslashes escaped (\n, \t, \e, \xNN, \\), and cut after `limit`
// characters of it with "..." when it is longer. Well-formed UTF-8 stays,
// but for characters that show nothing or reorder the text (zero-width
// ones, direction overrides, a byte-order mark), whose bytes are escaped.
std::string Printable(std::string_view text, size_t limit = 64);

}  // namespace bf
