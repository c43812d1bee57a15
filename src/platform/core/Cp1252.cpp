/*
 * Converts by way of Unicode code points, with one table for 0x80 to 0x9F, the range where the two
 * numberings differ. DecodeUtf8At judges each multi-byte sequence for Utf8ToCp1252, which keeps a
 * refused byte and goes on with the next.
 */
#include "Cp1252.h"

namespace {
// Codes 0x80..0x9F; 0 marks the five unassigned codes.
constexpr char16_t kHigh[32] = {0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
                                0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0,      0x017D, 0,
                                0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
                                0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178};

// Three bytes are enough here, as FromCp1252 gives nothing above U+2122. U+20AC becomes E2 82 AC.
void PutUtf8(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}

} // namespace

std::pair<char32_t, size_t> DecodeUtf8At(std::string_view text, size_t at) {
    const auto byte = [&](size_t i) { return static_cast<unsigned char>(text[at + i]); };
    // Needs at < text.size(), since the lead byte is read before any length check.
    const unsigned char lead = byte(0);
    size_t length = 0;
    char32_t cp = 0;
    char32_t least = 0;
    if (lead < 0x80) {
        return {lead, 1};
    } else if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2, cp = lead & 0x1F, least = 0x80;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3, cp = lead & 0x0F, least = 0x800;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4, cp = lead & 0x07, least = 0x10000;
    } else {
        // Continuation bytes cannot lead, 0xC0 and 0xC1 could only begin overlong forms, and 0xF5
        // upwards would pass U+10FFFF.
        return {0, 0};
    }
    // Checked before the loop, so a sequence cut short is never read past the end.
    if (at + length > text.size())
        return {0, 0};
    for (size_t i = 1; i < length; ++i) {
        if ((byte(i) & 0xC0) != 0x80)
            return {0, 0};
        cp = (cp << 6) | (byte(i) & 0x3F);
    }
    // E0 80 80 decodes to 0, below the least value 0x800 for three bytes, and ED A0 80 to the
    // surrogate U+D800; both are refused.
    if (cp < least || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
        return {0, 0};
    return {cp, length};
}

char32_t FromCp1252(unsigned char c) {
    if (c >= 0x80 && c <= 0x9F && kHigh[c - 0x80] != 0)
        return kHigh[c - 0x80];
    return c;
}

std::optional<char> ToCp1252(char32_t cp) {
    // Mirrors FromCp1252: the unassigned codes stand for themselves, so U+0081 gives 0x81, but
    // U+0080 has no code because that byte is the euro sign.
    if (cp < 0x80 || (cp >= 0xA0 && cp <= 0xFF) ||
        (cp >= 0x80 && cp <= 0x9F && kHigh[cp - 0x80] == 0))
        return static_cast<char>(cp);
    for (int i = 0; i < 32; ++i)
        if (kHigh[i] != 0 && kHigh[i] == cp)
            return static_cast<char>(0x80 + i);
    return std::nullopt;
}

std::string Cp1252ToUtf8(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text)
        PutUtf8(out, FromCp1252(static_cast<unsigned char>(c)));
    return out;
}

std::string Utf8ToCp1252(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (size_t at = 0; at < text.size();) {
        if (static_cast<unsigned char>(text[at]) < 0x80) {
            out.push_back(text[at++]);
            continue;
        }
        const auto [cp, length] = DecodeUtf8At(text, at);
        if (length == 0) {
            // One byte only, so a valid sequence starting right after it is still found.
            out.push_back(text[at++]);
            continue;
        }
        out.push_back(ToCp1252(cp).value_or('?'));
        at += length;
    }
    return out;
}
