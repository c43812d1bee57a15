/*
 * Finds a string in one forward pass, falling back through a border table (Knuth-Morris-Pratt)
 * instead of rereading text. The constructor folds the string and builds the table, Step and
 * Shorten follow it to shorter partial matches, and Find adds memchr jumps to Step. The caller
 * holds the match count, so one pattern can serve several streams.
 */
#include "TextPattern.h"

#include "Ascii.h"

#include <algorithm>
#include <cstring>

TextPattern::TextPattern(std::string_view text, bool ignoreCase) : m_ignoreCase(ignoreCase) {
    m_text.resize(text.size());
    std::transform(text.begin(), text.end(), m_text.begin(),
                   [ignoreCase](char c) { return FoldCase(c, ignoreCase); });
    m_border.assign(m_text.size() + 1, 0);
    // b is the border length of the prefix handled so far; for "aab" the table becomes 0, 0, 1, 0.
    size_t b = 0;
    for (size_t k = 1; k < m_text.size(); ++k) {
        while (b > 0 && m_text[k] != m_text[b])
            b = m_border[b];
        if (m_text[k] == m_text[b])
            ++b;
        m_border[k + 1] = b;
    }
}

size_t TextPattern::Step(size_t matched, char c) const {
    c = FoldCase(c, m_ignoreCase);
    // For "aab" with 2 matched, another 'a' falls back to 1 and then matches again, giving 2.
    while (matched > 0 && m_text[matched] != c)
        matched = m_border[matched];
    return m_text[matched] == c ? matched + 1 : 0;
}

size_t TextPattern::Shorten(size_t matched, size_t maxLength) const {
    while (matched > maxLength)
        matched = m_border[matched];
    return matched;
}

namespace {
// Where `c` next stands in [from, size), or `size`; `cache` keeps the answer for later calls of
// the same scan, since a partial match that fails falls back behind it.
struct NextOf {
    const char* text;
    size_t size;
    char c;
    size_t at = 0;
    bool valid = false;

    size_t From(size_t from) {
        // Valid only while from never decreases: nothing was found between the earlier start and
        // at.
        if (valid && at >= from)
            return at;
        const void* hit = std::memchr(text + from, c, size - from);
        at = hit ? static_cast<size_t>(static_cast<const char*>(hit) - text) : size;
        valid = true;
        return at;
    }
};
} // namespace

std::optional<size_t> TextPattern::Find(const char* text, size_t size, size_t& pos,
                                        size_t& matched) const {
    if (m_text.empty()) {
        pos = size;
        return std::nullopt;
    }
    const char first = m_text[0];
    const bool bothCases = m_ignoreCase && first >= 'A' && first <= 'Z';
    NextOf upper{text, size, first};
    NextOf lower{text, size, AsciiLower(first)};
    for (; pos < size; ++pos) {
        if (matched == 0) {
            size_t hit = upper.From(pos);
            if (bothCases)
                hit = std::min(hit, lower.From(pos));
            pos = hit;
            if (pos == size)
                break;
        }
        matched = Step(matched, text[pos]);
        if (matched == m_text.size()) {
            // matched is left equal to Size(), outside Step's range, so the caller must lower it
            // before scanning on.
            return ++pos;
        }
    }
    pos = size;
    return std::nullopt;
}
