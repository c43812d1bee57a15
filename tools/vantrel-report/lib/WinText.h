#pragma once
// Windows: texts between this program's UTF-8 and the system's UTF-16. A byte that is not UTF-8
// becomes U+FFFD.

#include <string>
#include <string_view>

std::wstring Utf16(std::string_view utf8);
std::string Utf8(std::wstring_view utf16);
