#pragma once
// Small text helpers on 8-bit strings (std::string holds raw bytes, Windows-1252 text).
//   Trim("  7 \r\n")        -> "7"      removes codes <= 32 at both ends, nothing inside
//   FilterS("1/2:3,4", "/") -> "12:3,4" removes every listed character
//   AppendPeriod("value")   -> "value." period rule of the exception box
//   AppendPeriod("done!")   -> "done!"  (last code <= '.')
//   SafeFileNamePart("..\\a/b:c") -> ".._a_b_c" characters a Windows file name cannot hold,
//                                     and codes below 32, become "_"; the rest stays
//   Unbroken("vantrel-setup --output DIR")  -> its spaces as kUnbrokenSpace: a command or a
//                                     path that a message box keeps on one row (no Windows
//                                     path holds the code; the box shows it as a space)

#include <string>
#include <string_view>
#include <vector>

std::string Trim(std::string_view text);
std::string FilterS(std::string_view text, std::string_view remove);
std::string AppendPeriod(std::string_view message);
std::string SafeFileNamePart(std::string_view text);

inline constexpr char kUnbrokenSpace = '\x1F';
std::string Unbroken(std::string_view text);

// A host path's names between slashes (empty ones dropped), and names joined back into an
// absolute path ("/" for none): the steps of a walk along a path, one name at a time.
std::vector<std::string> PathParts(std::string_view path);
std::string JoinedPath(const std::vector<std::string>& parts);
