#pragma once
// The transcript of what the simulator received: one line per chunk read from the line,
// "<milliseconds since start> <bytes>\n", the bytes escaped so that the line stays one line:
//   CR "\r", LF "\n", TAB "\t", backslash "\\", other bytes below 0x20 or from 0x7F "\xHH"
//   (two upper-case hex digits); printable ASCII, the space included, stands as it is.
//
//   "=====\r"   -> "=====\r" written as 7 characters: = = = = = \ r
//   "\0"        -> "\x00"
//   "a\\b"      -> "a\\b" with the backslash doubled

#include <chrono>
#include <string>
#include <string_view>

std::string EscapeBytes(std::string_view bytes);
std::string TranscriptLine(std::chrono::milliseconds sinceStart, std::string_view bytes);
