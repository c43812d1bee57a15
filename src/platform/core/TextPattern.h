#pragma once
// A search string for a stream that arrives in pieces: the data triggers of the serial port and
// the start and end strings of the packet watchers share it.
//
// In:  the string and whether ASCII letters match either case (nothing else folds); then text,
//      piece by piece, with the match state (`matched`: how many characters of the string end
//      the text seen so far) carried between pieces by the caller.
// Out: where the first occurrence ends. A failed partial match is retried at the right place
//      (the longest proper border of what had matched), so "aab" is found in "aaab".
//
//   pattern  text     Find from 0            note
//   ">"      "ab>c"   3, matched 1           one byte: memchr, no per-byte steps
//   "aab"    "aaab"   4                      a failed partial match is not lost
//   "OK"     "xo"     none, matched 1        with ignoreCase; carries into the next piece
//   ""       any      none                   an empty string never matches

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

class TextPattern {
public:
    TextPattern() = default;
    TextPattern(std::string_view text, bool ignoreCase);

    bool Empty() const { return m_text.empty(); }
    size_t Size() const { return m_text.size(); }
    bool IgnoreCase() const { return m_ignoreCase; }

    // `matched` < Size(): how many characters match after `c`.
    size_t Step(size_t matched, char c) const;
    // The longest match of at most `maxLength` characters that ends where `matched` ends.
    size_t Shorten(size_t matched, size_t maxLength) const;

    // Steps `matched` through text[pos, size) until the string completes: returns the index
    // after its last character, with `pos` there. Otherwise `pos` becomes `size` and nullopt is
    // returned. With nothing matched no character but the first can begin a match, so the scan
    // jumps to its next occurrence (either letter case under ignoreCase).
    std::optional<size_t> Find(const char* text, size_t size, size_t& pos, size_t& matched) const;

private:
    std::string m_text;           // folded when ignoring case
    std::vector<size_t> m_border; // m_border[k]: longest proper border of m_text[0, k)
    bool m_ignoreCase = false;
};
