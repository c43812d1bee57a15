/*
 * Checks the incremental pattern search against a plain std::string search, then the character
 * helpers it is used with. The search keeps its state in two variables of the caller, the read
 * position and the number of pattern bytes matched, so a text arriving in pieces can be searched
 * without going back. The tests therefore cut texts at each position and carry both variables
 * over.
 */
#include "Ascii.h"
#include "TextPattern.h"

#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace {

// Where the first occurrence ends, searched the obvious way.
std::optional<size_t> FirstEnd(std::string pattern, std::string text, bool ignoreCase) {
    // std::string::find would report an empty pattern at position 0, whereas TextPattern must not
    // find it at all.
    if (pattern.empty())
        return std::nullopt;
    // Both strings are the function's own copies, so folding them in place leaves the caller's
    // unchanged.
    for (auto* s : {&pattern, &text})
        for (char& c : *s)
            c = FoldCase(c, ignoreCase);
    const size_t at = text.find(pattern);
    if (at == std::string::npos)
        return std::nullopt;
    return at + pattern.size();
}

// The end is the offset just past the match: ">" in "ab>c>" is found at 2 and ends at 3.
struct FindCase {
    const char* name;
    std::string pattern;
    std::string text;
    bool ignoreCase;
    std::optional<size_t> end;
};

void PrintTo(const FindCase& c, std::ostream* os) {
    *os << c.name;
}

class TextPatternFind : public ::testing::TestWithParam<FindCase> {};

TEST_P(TextPatternFind, FoundAtTheFirstOccurrenceHoweverTheTextIsSplit) {
    const FindCase& c = GetParam();
    const TextPattern pattern(c.pattern, c.ignoreCase);
    // Checks the table row itself with the plain search, so that a mistyped expectation is not
    // blamed on TextPattern.
    EXPECT_EQ(FirstEnd(c.pattern, c.text, c.ignoreCase), c.end) << "the case itself";
    // Every split into two pieces, the match state carried between them.
    for (size_t cut = 0; cut <= c.text.size(); ++cut) {
        size_t matched = 0;
        size_t pos = 0;
        // The second argument is the end of the readable text, not a piece length. The second call
        // gets the same pointer with the full size and goes on from pos.
        std::optional<size_t> found = pattern.Find(c.text.data(), cut, pos, matched);
        // The position stops right after a match, leaving later bytes unread, or at the end of
        // what was given.
        EXPECT_EQ(pos, found ? *found : cut);
        if (!found) {
            found = pattern.Find(c.text.data(), c.text.size(), pos, matched);
            EXPECT_EQ(pos, found ? *found : c.text.size());
        }
        EXPECT_EQ(found, c.end) << "split at " << cut;
        if (found) {
            EXPECT_EQ(matched, pattern.Size());
        }
    }
}

// The border cases need a partial match to be shortened, not dropped. For "aab" in "aaab", the
// third 'a' arrives where 'b' is due; the last two still count as "aa", so the 'b' completes the
// match at 4. Starting again from nothing would miss it.
INSTANTIATE_TEST_SUITE_P(
    Cases, TextPatternFind,
    ::testing::Values(
        FindCase{"OneByteAmongOthers", ">", "ab>c>", false, 3},
        FindCase{"OneByteAbsent", ">", "abc", false, std::nullopt},
        FindCase{"FailedPartialMatchRetriedAtItsBorder", "aab", "aaab", false, 4},
        FindCase{"LongerBorder", "abab", "abaabab", false, 7},
        FindCase{"RepeatedPrefixInsideThePattern", "aabaab", "aabaaabaab", false, 10},
        FindCase{"LettersFoldWithIgnoreCase", "total error:", "xTOTAL ERROR:", true, 13},
        FindCase{"FirstLetterInEitherCase", "OK", "xoK", true, 3},
        FindCase{"LettersDoNotFoldWithoutIgnoreCase", "OK", "ok", false, std::nullopt},
        FindCase{"OnlyAsciiLettersFold", "\xe9", "\xc9", true, std::nullopt},
        FindCase{"PunctuationNeverFolds", "[", "{", true, std::nullopt},
        FindCase{"EmptyPatternNeverMatches", "", "abc", false, std::nullopt},
        FindCase{"EmptyText", "a", "", false, std::nullopt}),
    [](const auto& param) { return std::string(param.param.name); });

TEST(TextPattern, AgreesWithAPlainSearchOnEveryShortTextOverASmallAlphabet) {
    for (const std::string pattern : {"aab", "aba", "abab", "aa", "b"}) {
        const TextPattern compiled(pattern, false);
        // Lengths 0 to 8 over two letters make 511 texts for a pattern.
        for (int length = 0; length <= 8; ++length) {
            for (int bits = 0; bits < (1 << length); ++bits) {
                std::string text;
                // Bit i chooses letter i, so length 3 with bits 4 gives "aab".
                for (int i = 0; i < length; ++i)
                    text.push_back((bits >> i) & 1 ? 'b' : 'a');
                size_t pos = 0;
                size_t matched = 0;
                EXPECT_EQ(compiled.Find(text.data(), text.size(), pos, matched),
                          FirstEnd(pattern, text, false))
                    << pattern << " in " << text;
            }
        }
    }
}

// Shorten takes the matched length and a limit. It returns the longest start of the pattern, no
// longer than the limit, that the matched part also ends with.
TEST(TextPattern, ShortenKeepsTheLongestMatchThatFits) {
    const TextPattern p("abab", false);
    EXPECT_EQ(p.Shorten(3, 3), 3u);
    EXPECT_EQ(p.Shorten(3, 2), 1u); // "aba" ends in "a"
    EXPECT_EQ(p.Shorten(4, 3), 2u); // "abab" ends in "ab"
    // "ab" ends in 'b', with which the pattern does not start, so nothing is kept.
    EXPECT_EQ(p.Shorten(2, 1), 0u);
}

TEST(Ascii, CaseAndHexDigits) {
    EXPECT_EQ(AsciiUpper('a'), 'A');
    EXPECT_EQ(AsciiUpper('z'), 'Z');
    EXPECT_EQ(AsciiUpper('{'), '{');
    EXPECT_EQ(AsciiUpper('\xe9'), '\xe9');
    EXPECT_EQ(AsciiLower('Q'), 'q');
    EXPECT_EQ(AsciiLower('@'), '@');
    // Includes the neighbours of the digit and letter ranges, '/', ':' and 'g', where a comparison
    // off by one would show.
    const std::vector<std::pair<char, int>> digits{{'0', 0},  {'9', 9},    {'a', 10}, {'F', 15},
                                                   {'g', -1}, {'G', -1},   {' ', -1}, {'/', -1},
                                                   {':', -1}, {'\xb9', -1}};
    for (const auto& [c, value] : digits)
        EXPECT_EQ(HexDigitValue(c), value) << c;
}

} // namespace
