#pragma once
// The line syntax of Wine's registry text file (user.reg, system.reg), shared by its reader
// (RegFile) and its editor (RegFileEdit), so that both take every line the same way. Lines come
// without their line end.
//   RegTrimLeft / RegTrimRight   spaces and tabs off the left; spaces, tabs and CRs off the right
//   RegKeyName("\\A\\b\\")       "a\\b": outer backslashes gone, ASCII letters in lower case
//   RegLowerAscii(s)             ASCII letters in lower case (value names compare so)
//   TakeRegQuoted(s, end)        the text up to the unescaped `end`, escapes resolved (RegFile.h),
//                                `s` moved past it; nullopt when the line ends first
//   ReadRegSection(line)         "[a\\b] 1" -> section, key "a\b"; "[a" -> section, no key;
//                                anything else -> no section
//   ReadRegValueLine(line)       "\"n\" = data" or "@=data" -> the name ("" for @), the data
//                                left-trimmed; nullopt when the line is no value line
//   TakeRegData(data, nextLine)  the value of that data; a hex list whose line ends in "\" goes
//                                on with the line that nextLine() gives (false: no more lines);
//                                nullopt when the data is malformed

#include "RegFile.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

inline constexpr std::string_view kRegHeader = "WINE REGISTRY Version 2";

std::string_view RegTrimLeft(std::string_view s);
std::string_view RegTrimRight(std::string_view s);
std::string RegLowerAscii(std::string_view s);
std::string RegKeyName(std::string_view path);
std::optional<std::string> TakeRegQuoted(std::string_view& s, char end);

struct RegSectionLine {
    bool isSection = false;
    std::optional<std::string> key; // unescaped; nullopt for a malformed header
};
RegSectionLine ReadRegSection(std::string_view line);

struct RegValueLine {
    std::string name;      // unescaped
    std::string_view data; // within the line
};
std::optional<RegValueLine> ReadRegValueLine(std::string_view line);

std::optional<RegValue> TakeRegData(std::string_view data,
                                    const std::function<bool(std::string_view&)>& nextLine);
