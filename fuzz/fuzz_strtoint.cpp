// StrToInt against a reference written from its rules with a regular expression and 128-bit
// arithmetic: the same value for every text it accepts, and EConvertError with the exact
// message for every other.

#include "Exceptions.h"
#include "IntConv.h"

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <regex>
#include <string>

namespace {

std::optional<int32_t> Reference(const std::string& text) {
    // Spaces (code 32 only), a sign, then decimal digits or a "$"/"x"/"X"/"0x"/"0X" and hex digits.
    static const std::regex decimal("^ *([+-]?)([0-9]+)$");
    static const std::regex hexadecimal("^ *([+-]?)(?:\\$|0[xX]|[xX])([0-9A-Fa-f]+)$");
    std::smatch m;
    int base = 10;
    if (!std::regex_match(text, m, decimal)) {
        if (!std::regex_match(text, m, hexadecimal))
            return std::nullopt;
        base = 16;
    }
    const bool negative = m[1] == "-";
    __int128 value = 0;
    for (char c : m[2].str()) {
        const int digit = c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10;
        value = value * base + digit;
        if (value > (__int128{1} << 32))
            return std::nullopt; // far past any int32_t; stop before 128 bits overflow
    }
    if (negative)
        value = -value;
    if (value < INT32_MIN || value > INT32_MAX)
        return std::nullopt;
    return static_cast<int32_t>(value);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    const std::optional<int32_t> expected = Reference(text);
    std::optional<int32_t> got;
    try {
        got = StrToInt(text);
    } catch (const EConvertError& e) {
        // The message is a C string underneath: a NUL in the text ends it there.
        const std::string message = "'" + text + "' is not a valid integer value";
        if (e.Message() != message.substr(0, message.find('\0'))) {
            std::fprintf(stderr, "wrong message: %s\n", e.Message().c_str());
            std::abort();
        }
    }
    if (got != expected) {
        std::fprintf(stderr, "StrToInt and the reference disagree\n");
        std::abort();
    }
    return 0;
}
