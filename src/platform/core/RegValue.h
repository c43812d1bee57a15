#pragma once
// A registry value as the Windows ANSI API returns it: its type and its data's bytes, with the
// types the program meets. What the registry file's syntax gives, its reader keeps and its
// editor writes.

#include <cstdint>
#include <string>

constexpr uint32_t kRegSz = 1;
constexpr uint32_t kRegExpandSz = 2;
constexpr uint32_t kRegBinary = 3;
constexpr uint32_t kRegDword = 4;
constexpr uint32_t kRegMultiSz = 7;

struct RegValue {
    uint32_t type = 0;
    std::string data; // raw bytes
};
