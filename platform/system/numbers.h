// Numbers as a user types them, one reading for every option and every
// script: plain decimal digits, nothing else. No blanks around them, no '+',
// no base prefix (0x), no exponent, no "inf" or "nan"; a '-' only where
// negative numbers are in range.
#pragma once

#include <cstdint>
#include <string_view>

namespace bf {

// A whole number from min to max: digits, after a '-' if min < 0.
bool ParseWholeNumber(std::string_view text, int64_t min, int64_t max, int64_t* value);

// A number from 0 to max with a fraction or not: digits, or digits with a
// '.' and more digits after it ("12", "0.5", "1.", ".25").
bool ParseDecimal(std::string_view text, double max, double* value);

}  // namespace bf
