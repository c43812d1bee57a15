/*
 * Reads the text once from left to right: spaces, one sign, a base prefix, then digits to the very
 * end. Failures throw with the caller's whole text, not the part that was left to read.
 */
#include "IntConv.h"

#include "Ascii.h"
#include "Exceptions.h"

#include <string>

namespace {
// A digit's value in `base` (10 or 16), or -1.
int DigitValue(char c, int base) {
    const int v = HexDigitValue(c);
    return v < base ? v : -1;
}

[[noreturn]] void Fail(std::string_view text) {
    throw EConvertError("'" + std::string(text) + "' is not a valid integer value");
}
} // namespace

int32_t StrToInt(std::string_view text) {
    size_t i = 0;
    while (i < text.size() && text[i] == ' ')
        ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-'))
        negative = text[i++] == '-';

    int base = 10;
    std::string_view rest = text.substr(i);
    if (rest.starts_with('$') || rest.starts_with('x') || rest.starts_with('X')) {
        base = 16;
        rest.remove_prefix(1);
    } else if (rest.starts_with("0x") || rest.starts_with("0X")) {
        base = 16;
        rest.remove_prefix(2);
    }
    if (rest.empty())
        Fail(text);

    // Magnitude limit: 2^31 for a negative value, 2^31 - 1 otherwise.
    const int64_t limit = negative ? INT64_C(2147483648) : INT64_C(2147483647);
    int64_t value = 0;
    for (char c : rest) {
        const int d = DigitValue(c, base);
        if (d < 0)
            Fail(text);
        value = value * base + d;
        // Checked after each digit, so value is at most 2^31 before the next multiplication and
        // cannot overflow int64_t, however long the text.
        if (value > limit)
            Fail(text);
    }
    // Negated in 64 bits, since 2147483648 fits int32_t only once its sign makes it INT32_MIN.
    return static_cast<int32_t>(negative ? -value : value);
}
