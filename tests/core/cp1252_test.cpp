/*
 * Checks the Windows-1252 conversions in both directions, one character at a time and on whole
 * strings. Text that has a code must survive the round trip; text that has none becomes a question
 * mark, and bytes that are not valid UTF-8 pass through unchanged.
 */
#include "Cp1252.h"

#include <gtest/gtest.h>

#include <string>

TEST(Cp1252, EveryCodeGoesToUnicodeAndBack) {
    for (int c = 0; c < 256; ++c) {
        const char32_t cp = FromCp1252(static_cast<unsigned char>(c));
        // An empty optional compares unequal to a char, so a code without a way back fails here
        // too.
        ASSERT_EQ(ToCp1252(cp), static_cast<char>(c)) << c;
        EXPECT_EQ(Utf8ToCp1252(Cp1252ToUtf8(std::string(1, static_cast<char>(c)))),
                  std::string(1, static_cast<char>(c)))
            << c;
    }
}

// A literal is split after a hex escape when a hex digit follows: "\xe9es" would read the e as
// part of the escape.
TEST(Cp1252, ConversionsTable) {
    const struct {
        const char* name;
        std::string cp1252;
        std::string utf8;
    } rows[] = {
        {"ASCII unchanged", "C:\\Data\\Runs", "C:\\Data\\Runs"},
        {"latin-1 letters",
         "Donn\xe9"
         "es",
         "Donn\xc3\xa9"
         "es"},
        {"beyond latin-1",
         "\x8c"
         "uvres \x80",
         "\xc5\x92"
         "uvres \xe2\x82\xac"},
        {"unassigned code kept as a C1 control", "\x81", "\xc2\x81"},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(Cp1252ToUtf8(row.cp1252), row.utf8) << row.name;
        EXPECT_EQ(Utf8ToCp1252(row.utf8), row.cp1252) << row.name;
    }
}

TEST(Cp1252, HostTextWithoutACodeOrNotUtf8) {
    const struct {
        const char* name;
        std::string utf8;
        std::string cp1252;
    } rows[] = {
        {"character without a code", "\xe2\x98\xba!", "?!"},
        {"four-byte character", "\xf0\x9f\x98\x80", "?"},
        {"stray byte kept",
         "a\xe9"
         "b",
         "a\xe9"
         "b"},
        {"cut sequence kept", "a\xc3", "a\xc3"},
        {"overlong form kept bytewise", "\xc0\xaf", "\xc0\xaf"},
        {"surrogate kept bytewise", "\xed\xa0\x80", "\xed\xa0\x80"},
    };
    for (const auto& row : rows)
        EXPECT_EQ(Utf8ToCp1252(row.utf8), row.cp1252) << row.name;
    // U+263A is the character of the first row, e2 98 ba in UTF-8: the single-character call
    // reports nullopt where the string call writes "?".
    EXPECT_EQ(ToCp1252(0x263A), std::nullopt);
    EXPECT_EQ(ToCp1252(0xD800), std::nullopt);
    EXPECT_EQ(ToCp1252(0x152), '\x8c');
}
