#pragma once
// Windows-1252, the program's 8-bit text, to and from Unicode and UTF-8 (the host's file names).
//   FromCp1252('\x80')        -> U+20AC (€)   '\xe9' -> U+00E9; the five unassigned codes 0x81,
//                                              0x8D, 0x8F, 0x90, 0x9D stay as C1 controls
//   ToCp1252(U+0152 Œ)        -> '\x8c'       no 1252 code (U+0100, U+4E00, a surrogate) -> none
//   Cp1252ToUtf8("Donn\xe9es") -> "Donn\xc3\xa9es"
//   Utf8ToCp1252(...)          the reverse; a character without a 1252 code becomes '?', and a
//                              byte that is not part of valid UTF-8 is kept as it is

#include <optional>
#include <string>
#include <string_view>
#include <utility>

char32_t FromCp1252(unsigned char c);
std::optional<char> ToCp1252(char32_t cp);
std::string Cp1252ToUtf8(std::string_view text);
std::string Utf8ToCp1252(std::string_view text);
// The character of the UTF-8 sequence at text[at] and its length; length 0 when the bytes there
// are no valid sequence (cut short, overlong, a surrogate, beyond U+10FFFF).
std::pair<char32_t, size_t> DecodeUtf8At(std::string_view text, size_t at);
// A character never shown as it is: the C0 controls, DEL, the C1 controls (U+0080 to U+009F) and
// the bidirectional embeddings, overrides and isolates (U+202A to U+202E, U+2066 to U+2069), which
// reorder the text around them on screen.
constexpr bool IsControlChar(char32_t c) {
    return c < 0x20 || c == 0x7F || (c >= 0x80 && c <= 0x9F) || (c >= 0x202A && c <= 0x202E) ||
           (c >= 0x2066 && c <= 0x2069);
}
