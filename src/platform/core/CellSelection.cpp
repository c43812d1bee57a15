/*
 * Converts a selection between grid points, offsets into the screen's text and the bytes it
 * covers. Points use absolute rows, so they stay with their text as the screen scrolls, and Text
 * subtracts the scroll count only when it reads a row.
 */
#include "CellSelection.h"

bool CellSelection::Set(CellPos anchor, CellPos end) {
    if (anchor == m_anchor && end == m_end)
        return false;
    m_anchor = anchor;
    m_end = end;
    return true;
}

bool CellSelection::SetOffsets(const ScreenText& text, int start, int end) {
    if (start == end)
        return Clear();
    const auto [fromRow, fromCol] = text.Position(start);
    const auto [toRow, toCol] = text.Position(end);
    return Set({fromRow, fromCol}, {toRow, toCol});
}

std::string CellSelection::Text(const TtyScreen& screen) const {
    if (Empty())
        return {};
    const CellPos from = From();
    const CellPos to = To();
    const int64_t scrolls = static_cast<int64_t>(screen.ScrollCount());
    std::string text;
    for (int64_t absRow = from.row; absRow <= to.row; ++absRow) {
        const int first = absRow == from.row ? from.col : 0;
        const int last = absRow == to.row ? to.col : TtyScreen::kColumns;
        // Without this, a drag from row 3 to column 0 of row 5 would add a bare CR LF after rows 3
        // and 4.
        if (absRow == to.row && absRow > from.row && last == 0)
            break;
        // After 30 scrolls, absolute row 32 is buffer row 2, while row 29 gives -1 and is skipped.
        const int64_t row = absRow - scrolls;
        if (row < 0 || row >= TtyScreen::kBufferRows)
            continue; // scrolled out of the history meanwhile
        text += screen.RowText(static_cast<int>(row))
                    .substr(static_cast<size_t>(first), static_cast<size_t>(last - first));
        text += "\r\n";
    }
    return text;
}

std::pair<int, int> CellSelection::Offsets(const ScreenText& text) const {
    if (Empty())
        return {0, 0};
    return {text.Offset(From().row, From().col), text.Offset(To().row, To().col)};
}
