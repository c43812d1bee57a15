#pragma once
// Windows-1252, the program's 8-bit text, to and from Unicode, without Qt.
//   Cp1252Decode(0x80) -> U+20AC   Cp1252Decode(0x81) -> U+0081 (the five unassigned codes stay
//                                  C1 controls)          Cp1252Decode(0xB0) -> U+00B0
//   Cp1252Encode(U+20AC) -> 0x80   Cp1252Encode(U+4E00) -> none
//   Cp1252ToUtf8("1.37\xB0")       -> "1.37°" (two bytes for the degree sign)

#include <optional>
#include <string>
#include <string_view>

char16_t Cp1252Decode(unsigned char c);
std::optional<unsigned char> Cp1252Encode(char16_t u);
std::string Cp1252ToUtf8(std::string_view text);
