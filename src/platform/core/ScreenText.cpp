/*
 * Flattens the screen buffer into one string and compares two such strings. The constructor
 * records where each row starts and how long it is after cutting; Offset and Position both convert
 * through those two tables. Changes uses absolute row numbers to spot rows gone from the top, then
 * compares characters.
 */
#include "ScreenText.h"

#include <algorithm>

namespace {
size_t CutLength(std::string_view row) {
    const size_t end = row.find_last_not_of(' ');
    return end == std::string_view::npos ? 0 : end + 1;
}
} // namespace

ScreenText::ScreenText(const TtyScreen& screen) {
    // Starting from the cursor's row keeps at least one row in the text, even on a blank screen.
    int first = screen.CursorBufferRow();
    int last = first;
    for (int row = 0; row < TtyScreen::kBufferRows; ++row) {
        if (CutLength(screen.RowText(row)) > 0) {
            first = std::min(first, row);
            last = std::max(last, row);
        }
    }
    m_firstRow = static_cast<int64_t>(screen.ScrollCount()) + first;
    for (int row = first; row <= last; ++row) {
        if (row > first)
            m_text += '\n';
        const std::string_view text = screen.RowText(row);
        const size_t length = CutLength(text);
        m_rowStarts.push_back(static_cast<int>(m_text.size()));
        m_rowLengths.push_back(static_cast<int>(length));
        m_text.append(text.substr(0, length));
    }
    // Offset reads m_firstRow and both row tables, so the caret has to come last.
    m_caret = Offset(m_firstRow + (screen.CursorBufferRow() - first), screen.CursorCol() - 1);
}

int ScreenText::Offset(int64_t row, int col) const {
    if (m_rowStarts.empty() || row < m_firstRow)
        return 0;
    if (row > LastRow())
        return static_cast<int>(m_text.size());
    const auto index = static_cast<size_t>(row - m_firstRow);
    return m_rowStarts[index] + std::clamp(col, 0, m_rowLengths[index]);
}

std::pair<int64_t, int> ScreenText::Position(int offset) const {
    if (m_rowStarts.empty())
        return {m_firstRow, 0};
    // The row wanted is the one before the first that starts past the offset. With "ab\ncd" the
    // starts are 0 and 3: offset 2, the line break, gives column 2 of the first row, and offset 3
    // gives column 0 of the second.
    const auto after = std::upper_bound(m_rowStarts.begin(), m_rowStarts.end(), offset);
    const auto index =
        static_cast<size_t>(std::max<std::ptrdiff_t>(0, after - m_rowStarts.begin() - 1));
    return {m_firstRow + static_cast<int64_t>(index),
            std::clamp(offset - m_rowStarts[index], 0, m_rowLengths[index])};
}

std::vector<TextEdit> Changes(const ScreenText& before, const ScreenText& after) {
    std::vector<TextEdit> edits;
    std::string_view old = before.Text();
    if (after.FirstRow() > before.FirstRow()) {
        // When every old row is gone, Offset returns the whole length and all the old text is
        // removed.
        const auto gone = static_cast<size_t>(before.Offset(after.FirstRow(), 0));
        if (gone > 0) {
            edits.push_back({0, std::string(old.substr(0, gone)), {}});
            old.remove_prefix(gone);
        }
    }
    const std::string_view now = after.Text();
    size_t start = 0;
    while (start < old.size() && start < now.size() && old[start] == now[start])
        ++start;
    size_t end = 0;
    // Stopping at `start` keeps the common end from overlapping the common start: "aa" to "a"
    // gives start 1, end 0, and removes one "a" at 1.
    while (end < old.size() - start && end < now.size() - start &&
           old[old.size() - 1 - end] == now[now.size() - 1 - end])
        ++end;
    if (start + end < old.size() || start + end < now.size())
        edits.push_back({static_cast<int>(start),
                         std::string(old.substr(start, old.size() - start - end)),
                         std::string(now.substr(start, now.size() - start - end))});
    return edits;
}
