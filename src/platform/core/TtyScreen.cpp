/*
 * Keeps the cells in three parallel arrays, one of codes and two of colours, used as a ring of
 * rows that starts at m_top. Printable codes go into cells and the others to Control, and both
 * share the cursor, the pending wrap and the damage range. Offset turns a buffer row into its
 * place in the ring, so a scroll costs one blanked row and a new origin.
 */
#include "TtyScreen.h"

#include <algorithm>
#include <cstring>

namespace {
constexpr int kTabWidth = 8;
}

TtyScreen::TtyScreen()
    : m_chars(static_cast<size_t>(kBufferRows) * kColumns, ' '),
      m_text(m_chars.size(), TtyColor::PanelText), m_back(m_chars.size(), TtyColor::PanelBack) {}

// The view looks straight into the ring, so later writes and scrolls change what it shows.
std::string_view TtyScreen::RowText(int row) const {
    return {m_chars.data() + Offset(row), kColumns};
}

const TtyColor* TtyScreen::RowTextColors(int row) const {
    return m_text.data() + Offset(row);
}

const TtyColor* TtyScreen::RowBackColors(int row) const {
    return m_back.data() + Offset(row);
}

void TtyScreen::SetColors(TtyColor text, TtyColor back) {
    m_textColor = text;
    m_backColor = back;
}

// Takes a cell offset, not a row number, because LineFeed works it out before the origin moves.
void TtyScreen::BlankRow(size_t offset) {
    std::memset(m_chars.data() + offset, ' ', kColumns);
    std::fill_n(m_text.begin() + static_cast<std::ptrdiff_t>(offset), kColumns,
                TtyColor::PanelText);
    std::fill_n(m_back.begin() + static_cast<std::ptrdiff_t>(offset), kColumns,
                TtyColor::PanelBack);
}

TtyScreen::RowRange TtyScreen::TakeDamage() {
    const RowRange damage = m_damage;
    m_damage = {};
    return damage;
}

void TtyScreen::LineFeed() {
    if (m_cursorRow < kScreenRows - 1) {
        Damaged(CursorBufferRow());
        ++m_cursorRow;
        Damaged(CursorBufferRow());
        return;
    }
    // The oldest row's storage becomes the new blank bottom row.
    const size_t oldest = Offset(0);
    // With m_top at 999, physical row 999 was the oldest; the origin becomes 0 and the same
    // storage is now buffer row 999, the bottom one.
    m_top = (m_top + 1) % kBufferRows;
    BlankRow(oldest);
    ++m_scrolls;
    DamageScrolled();
}

void TtyScreen::DamageScrolled() {
    if (!m_damage.Empty()) {
        // Damage 960..970 becomes 959..969, 0..3 becomes 0..2, and 0..0 disappears with the
        // dropped row.
        m_damage.first = m_damage.first > 0 ? m_damage.first - 1 : 0;
        --m_damage.last;
        if (m_damage.last < 0)
            m_damage = {};
    }
    // The row left, now a row up (its cursor cell moved away), and the new blank row.
    Damaged(kBufferRows - 2);
    Damaged(kBufferRows - 1);
}

void TtyScreen::WriteChar(uint8_t code) {
    // The wrap waits for a character, so 80 characters followed by 13 and 10 move down one row,
    // not two.
    if (m_wrapPending) {
        m_cursorCol = 0;
        LineFeed();
        m_wrapPending = false;
    }
    const size_t at = Offset(CursorBufferRow()) + static_cast<size_t>(m_cursorCol);
    m_chars[at] = static_cast<char>(code);
    m_text[at] = m_textColor;
    m_back[at] = m_backColor;
    Damaged(CursorBufferRow());
    if (m_cursorCol == kColumns - 1)
        m_wrapPending = true;
    else
        ++m_cursorCol;
    ++m_changes;
}

void TtyScreen::Control(uint8_t code) {
    switch (code) {
    case 7:
        if (OnBell)
            OnBell();
        return;
    case 8:
        if (m_cursorCol > 0)
            --m_cursorCol;
        break;
    case 9:
        // Counted from 0, column 3 goes to 8, while 75 would go to 80 and is held at 79.
        m_cursorCol = std::min((m_cursorCol / kTabWidth + 1) * kTabWidth, kColumns - 1);
        break;
    case 10:
        LineFeed();
        break;
    case 13:
        m_cursorCol = 0;
        break;
    default:
        return;
    }
    // LineFeed has already recorded the rows it touched.
    if (code != 10)
        Damaged(CursorBufferRow());
    m_wrapPending = false;
    ++m_changes;
}

void TtyScreen::Put(uint8_t code) {
    if (code >= 32)
        WriteChar(code);
    else
        Control(code);
}

void TtyScreen::Write(const char* data, size_t size) {
    size_t i = 0;
    while (i < size) {
        const auto code = static_cast<uint8_t>(data[i]);
        if (code < 32) {
            Control(code);
            ++i;
            continue;
        }
        if (m_wrapPending) {
            // WriteChar takes the pending wrap; the bytes after it can then be copied as a run
            // again.
            WriteChar(code);
            ++i;
            continue;
        }
        // A run of text up to the end of the row goes in as one copy.
        const size_t room = static_cast<size_t>(kColumns - m_cursorCol);
        // Starts at 1 because data[i] is known to be printable and the cursor never stands beyond
        // the last column, so room is at least 1.
        size_t run = 1;
        while (run < room && i + run < size && static_cast<uint8_t>(data[i + run]) >= 32)
            ++run;
        const size_t at = Offset(CursorBufferRow()) + static_cast<size_t>(m_cursorCol);
        std::memcpy(m_chars.data() + at, data + i, run);
        std::fill_n(m_text.begin() + static_cast<std::ptrdiff_t>(at), run, m_textColor);
        std::fill_n(m_back.begin() + static_cast<std::ptrdiff_t>(at), run, m_backColor);
        Damaged(CursorBufferRow());
        m_cursorCol += static_cast<int>(run);
        // Ends in the same state as WriteChar in the last column: the cursor on the cell just
        // written, a wrap pending.
        if (m_cursorCol == kColumns) {
            m_cursorCol = kColumns - 1;
            m_wrapPending = true;
        }
        i += run;
        // Advances once per run, so "abc" adds 1 here but 3 through Put; the count shows that
        // something changed, not how much.
        ++m_changes;
    }
}

void TtyScreen::ClearAll() {
    std::fill(m_chars.begin(), m_chars.end(), ' ');
    std::fill(m_text.begin(), m_text.end(), TtyColor::PanelText);
    std::fill(m_back.begin(), m_back.end(), TtyColor::PanelBack);
    // m_scrolls is not reset, since painters go by how far it has advanced; the colours from
    // SetColors stay in force too.
    m_top = 0;
    m_cursorRow = 0;
    m_cursorCol = 0;
    m_wrapPending = false;
    AllDamaged();
    ++m_changes;
}
