#pragma once
// Text to integer, as the settings holders are converted (port number, baud rate).
// Accepts: spaces (code 32 only) before, an optional "+" or "-", then either decimal digits
// or hexadecimal digits after "$", "x", "X", "0x" or "0X", with nothing after the digits.
// The value, sign applied, must fit int32_t; hexadecimal gets no two's-complement wrap.
// Anything else throws EConvertError("'<text>' is not a valid integer value").
//   " 7"          -> 7             "-$1F"        -> -31
//   "0x1f", "X10" -> 31, 16        "-2147483648" -> INT32_MIN
//   "$7FFFFFFF"   -> INT32_MAX     "$80000000"   -> error (no wrap to INT32_MIN)
//   "", " ", "12 ", "1a", "0x", "$", "--1", "+-1", "2147483648" -> error

#include <cstdint>
#include <string_view>

int32_t StrToInt(std::string_view text);
