#pragma once
// The teletype screen buffer: 1000 rows of 80 cells, the last 45 rows being the screen and
// the rows above them the history. Rows are numbered 0 (oldest history row) to 999 (bottom
// screen row); the cursor is on the screen, row 1..45, column 1..80.
//
//   Put(c), c >= 32      written at the cursor; in column 80 the cursor stays and a wrap is
//                        left pending, taken by the next written character (a new row first)
//   Put(7)               OnBell (cursor and pending wrap unchanged)
//   Put(8)               one column left, nothing in column 1; the cell keeps its character
//   Put(9)               next tab stop (1, 9, ..., 73), column 80 when none is left
//   Put(10)              one row down, same column; on the last row the whole buffer
//                        scrolls: oldest row dropped, a blank row added at the bottom
//   Put(13)              column 1
//   Put(other < 32)      ignored
// 8, 9, 10 and 13 clear a pending wrap. A cell stores the code as received (32..255) with
// the colours in force; blank cells are spaces in the panel colours.
//
// Scrolling moves the ring's origin, never the rows. ChangeCount() advances on every change
// of cells or cursor, ScrollCount() on every scroll. TakeDamage() tells which rows changed
// since it was last called, so that a painter redraws only those:
//   characters written, 8, 9, 13       the cursor's row
//   10 below the last screen row        the row left and the row entered
//   10 on the last row (a scroll)       the rows damaged before move up with their rows (the
//                                       oldest row's damage goes with it); the row left and
//                                       the new blank row. A painter that moves its picture up
//                                       by the rows ScrollCount() has advanced since it last
//                                       took the damage, and repaints the damage, has the
//                                       whole picture again.
//   ClearAll                            every row
//   7, ignored codes                    nothing

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string_view>
#include <vector>

// Cell colours. PanelText and PanelBack stand for the panel's own colours, looked up when
// the cell is painted, so a new panel colour applies to the text already shown.
enum class TtyColor : uint8_t {
    PanelText,
    PanelBack,
    Black,
    Maroon,
    Green,
    Olive,
    Navy,
    Purple,
    Teal,
    Silver,
    Gray,
    Red,
    Lime,
    Yellow,
    Blue,
    Fuchsia,
    Aqua,
    White,
};

class TtyScreen {
public:
    static constexpr int kColumns = 80;
    static constexpr int kScreenRows = 45;
    static constexpr int kBufferRows = 1000;
    static constexpr int kHistoryRows = kBufferRows - kScreenRows;

    TtyScreen();

    void Put(uint8_t code);
    void Write(const char* data, size_t size); // Put for each byte, with a fast path for text
    void WriteChar(uint8_t code);              // code >= 32
    void Control(uint8_t code);                // code < 32
    void ClearAll();

    void SetColors(TtyColor text, TtyColor back);
    std::function<void()> OnBell;

    int CursorRow() const { return m_cursorRow + 1; }
    int CursorCol() const { return m_cursorCol + 1; }
    bool WrapPending() const { return m_wrapPending; }
    int CursorBufferRow() const { return kHistoryRows + m_cursorRow; }

    // row: 0..kBufferRows-1, 0 the oldest. Each span holds kColumns entries.
    std::string_view RowText(int row) const;
    const TtyColor* RowTextColors(int row) const;
    const TtyColor* RowBackColors(int row) const;

    uint64_t ChangeCount() const { return m_changes; }
    uint64_t ScrollCount() const { return m_scrolls; }

    // Buffer rows first..last; empty when last < first.
    struct RowRange {
        int first = 0;
        int last = -1;
        bool Empty() const { return last < first; }
        bool operator==(const RowRange&) const = default;
    };
    RowRange Damage() const { return m_damage; }
    RowRange TakeDamage(); // Damage(), then nothing is damaged

private:
    // Inline: every received byte goes through here.
    size_t Offset(int row) const {
        int physical = m_top + row;
        if (physical >= kBufferRows)
            physical -= kBufferRows;
        return static_cast<size_t>(physical) * kColumns;
    }
    void LineFeed();
    void BlankRow(size_t offset);
    void Damaged(int row) {
        if (m_damage.Empty()) {
            m_damage = {row, row};
            return;
        }
        m_damage.first = row < m_damage.first ? row : m_damage.first;
        m_damage.last = row > m_damage.last ? row : m_damage.last;
    }
    void AllDamaged() { m_damage = {0, kBufferRows - 1}; }
    void DamageScrolled(); // the damage moves up a row with its rows

    std::vector<char> m_chars;
    std::vector<TtyColor> m_text;
    std::vector<TtyColor> m_back;
    int m_top = 0; // physical row holding buffer row 0
    int m_cursorRow = 0;
    int m_cursorCol = 0;
    bool m_wrapPending = false;
    TtyColor m_textColor = TtyColor::PanelText;
    TtyColor m_backColor = TtyColor::PanelBack;
    uint64_t m_changes = 0;
    uint64_t m_scrolls = 0;
    RowRange m_damage;
};
