#pragma once
// The teletype screen and its history as one text, for assistive technology: the rows from the
// first one with anything on it (or the cursor's row, if that comes first) to the last one with
// anything on it (or the cursor's row, if that comes later), blanks at a row's end cut, rows
// joined by '\n'. Bytes stay as stored (Windows-1252), one character each.
//
// Rows are numbered absolutely, buffer row + scrolls so far, so that a row keeps its number
// while the buffer scrolls and a snapshot taken later can be compared with an earlier one.
//
//   Offset(row, col)   the offset of a cell; a column beyond the row's cut end gives its end,
//                      a row outside the text the nearest end of the text
//   Position(offset)   the cell at an offset (the inverse, for offsets inside a row)
//   Caret()            the offset of the cursor
//
// Changes(before, after): what a screen reader is told, as at most two edits applied in order:
// rows gone from the top of the history removed at offset 0, then the one stretch that differs
// (the common start and end of the two texts left out).
//   "a\n" -> "a\nb"          insert "b" at 2
//   "a\nb" -> "b\nc" (a gone) remove "a\n" at 0, then insert "\nc" at 1

#include "TtyScreen.h"

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

class ScreenText {
public:
    explicit ScreenText(const TtyScreen& screen);
    ScreenText() = default; // an empty text, as before anything was shown

    const std::string& Text() const { return m_text; }
    int64_t FirstRow() const { return m_firstRow; }
    int64_t LastRow() const { return m_firstRow + static_cast<int64_t>(m_rowStarts.size()) - 1; }
    int Offset(int64_t row, int col) const;
    std::pair<int64_t, int> Position(int offset) const;
    int Caret() const { return m_caret; }

private:
    std::string m_text;
    std::vector<int> m_rowStarts; // offset of each row's first character
    std::vector<int> m_rowLengths;
    int64_t m_firstRow = 0;
    int m_caret = 0;
};

struct TextEdit {
    int offset;
    std::string removed;
    std::string inserted;
    bool operator==(const TextEdit&) const = default;
};

std::vector<TextEdit> Changes(const ScreenText& before, const ScreenText& after);
