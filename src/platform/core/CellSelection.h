#pragma once
// CellSelection: the terminal panel's one selection, between two points of the cell grid, and
// what it holds, without a window.
//
// In:  the point where a drag began and where it is now (either may come first), or two offsets
//      into the screen's text for assistive technology.
// Out: the selected rows' text, the selection as offsets into that text.
//
//   anchor == end                  no selection: Text() "", Offsets() (0, 0)
//   one row, columns a..b          the cells a..b-1, then CR LF
//   several rows                   the first from its column to the row's end, the rows
//                                  between whole (80 cells, blanks kept), the last up to its
//                                  column; each row ends in CR LF
//   last row at column 0           that row left out (the selection ended at its start)
//   rows scrolled out of history   left out
// Set/Extend/Clear tell whether anything changed, so that the view repaints only then.

#include "ScreenText.h"
#include "TtyScreen.h"

#include <algorithm>
#include <cstdint>
#include <string>
#include <utility>

// A point between cells: row in absolute rows (buffer row + the screen's scrolls so far), col
// 0..80. The cell (row, c) is selected when from <= (row, c) and (row, c + 1) <= to.
struct CellPos {
    int64_t row = 0;
    int col = 0;
    auto operator<=>(const CellPos&) const = default;
};

class CellSelection {
public:
    bool Empty() const { return m_anchor == m_end; }
    CellPos Anchor() const { return m_anchor; }
    CellPos From() const { return std::min(m_anchor, m_end); }
    CellPos To() const { return std::max(m_anchor, m_end); }

    bool Set(CellPos anchor, CellPos end);
    bool Extend(CellPos end) { return Set(m_anchor, end); }
    bool Clear() { return Set({}, {}); }
    // The cells between two offsets into the screen's text; equal offsets clear it.
    bool SetOffsets(const ScreenText& text, int start, int end);

    // In Windows-1252 bytes, each row ending in CR LF; empty when none.
    std::string Text(const TtyScreen& screen) const;
    std::pair<int, int> Offsets(const ScreenText& text) const;

private:
    CellPos m_anchor; // where the drag began
    CellPos m_end;    // where it is now
};
