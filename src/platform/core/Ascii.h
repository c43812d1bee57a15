#pragma once
// ASCII letter case and hexadecimal digits, the only character classes the components fold or
// parse. Bytes above 127 are never letters or digits here, whatever the code page.
//
//   AsciiUpper('a') == 'A'   AsciiUpper('\xe9') == '\xe9'   AsciiLower('Q') == 'q'
//   HexDigitValue('7') == 7  HexDigitValue('b') == 11       HexDigitValue('g') == -1

constexpr char AsciiUpper(char c) {
    return c >= 'a' && c <= 'z' ? static_cast<char>(c - ('a' - 'A')) : c;
}

constexpr char AsciiLower(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c + ('a' - 'A')) : c;
}

constexpr char FoldCase(char c, bool ignoreCase) {
    return ignoreCase ? AsciiUpper(c) : c;
}

constexpr int HexDigitValue(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}
