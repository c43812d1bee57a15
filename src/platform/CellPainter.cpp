/*
 * Draws rows of the teletype screen as a grid of equal cells. SetFont derives the cell size, the
 * baseline and a table from character code to glyph, which the size calculations and the painting
 * then rely on. Paint fills the backgrounds and then draws the characters; both passes go through
 * Runs, which joins neighbouring cells of equal colours so that each stretch is drawn in one go.
 */
#include "CellPainter.h"

#include "Ansi.h"

#include <QFontMetrics>
#include <QFontMetricsF>
#include <QGlyphRun>
#include <QPainter>

#include <algorithm>
#include <cmath>

namespace {

// What a cell's code looks like; codes without a printable character show blank.
const std::array<QChar, 256>& Characters() {
    // Built on the first call and shared by all painters, since it does not depend on the font.
    static const std::array<QChar, 256> characters = [] {
        std::array<QChar, 256> table{};
        for (int code = 0; code < 256; ++code) {
            const QChar ch = FromAnsi(std::string(1, static_cast<char>(code))).at(0);
            table[static_cast<size_t>(code)] = ch.isPrint() ? ch : QChar(u' ');
        }
        return table;
    }();
    return characters;
}

// The sixteen standard colours, in TtyColor's order after the two panel colours.
constexpr QRgb kStandardColors[] = {
    0x000000, 0x800000, 0x008000, 0x808000, 0x000080, 0x800080, 0x008080, 0xC0C0C0,
    0x808080, 0xFF0000, 0x00FF00, 0xFFFF00, 0x0000FF, 0xFF00FF, 0x00FFFF, 0xFFFFFF,
};
// Ties the table's length to the enum, so that ColorOf's index stays within it.
static_assert(std::size(kStandardColors) ==
              static_cast<size_t>(TtyColor::White) - static_cast<size_t>(TtyColor::Black) + 1);

// Advances are in 1/64 pixel: one that is a whole number of pixels stays so.
int WholePixels(qreal advance) {
    // Taking off half of 1/64 absorbs rounding noise: 8.0 gives 8, while 8 + 1/64 still gives 9.
    // The minimum of 1 keeps the divisions by the cell width valid.
    return std::max(1, static_cast<int>(std::ceil(advance - 1.0 / 128)));
}

} // namespace

CellPainter::CellPainter() {
    // Until a font is set every code counts as blank, so no glyph is drawn.
    m_blank.fill(true);
}

void CellPainter::SetFont(const QFont& font) {
    m_font = font;
    const QFontMetrics lines(font);
    m_cell.setHeight(std::max(1, lines.height() + std::max(0, lines.leading())));
    m_ascent = lines.ascent();
    const QFontMetricsF metrics(font);
    m_raw = QRawFont::fromFont(font);
    // 0 marks a code without a glyph in this font; PaintGlyphs draws such codes through the
    // fallback.
    m_glyph.fill(0);
    const auto& characters = Characters();
    qreal widest = 0;
    for (int code = 0; code < 256; ++code) {
        const QChar ch = characters[static_cast<size_t>(code)];
        m_blank[static_cast<size_t>(code)] = code < 32 || ch == QLatin1Char(' ');
        if (code < 32)
            continue;
        // Looked up in the font itself: asking the metrics for a code the font lacks would
        // load a fallback face for each.
        if (m_raw.isValid() && m_raw.supportsCharacter(ch)) {
            const QList<quint32> found = m_raw.glyphIndexesForString(QString(ch));
            // Index 0 is a font's "missing" glyph, so it is not taken as a find.
            if (found.size() == 1 && found[0] != 0) {
                m_glyph[static_cast<size_t>(code)] = found[0];
                widest = std::max(widest, m_raw.advancesForGlyphIndexes(found).value(0).x());
            }
        } else if (!m_raw.isValid()) {
            // Without a usable raw font the glyph table stays 0 and all text goes through
            // drawText; only the width is measured here.
            widest = std::max(widest, metrics.horizontalAdvance(ch));
        }
    }
    m_cell.setWidth(WholePixels(widest > 0 ? widest : metrics.horizontalAdvance(QLatin1Char('M'))));
}

void CellPainter::SetColors(const QColor& text, const QColor& back) {
    m_text = text;
    m_back = back;
}

QColor CellPainter::ColorOf(TtyColor color) const {
    if (color == TtyColor::PanelText)
        return m_text;
    if (color == TtyColor::PanelBack)
        return m_back;
    return QColor::fromRgb(
        kStandardColors[static_cast<size_t>(color) - static_cast<size_t>(TtyColor::Black)]);
}

// Counts whole rows only: a height of 100 with cells of 16 gives 6.
int CellPainter::Rows(const QSize& size) const {
    return std::max(1, size.height() / m_cell.height());
}

int CellPainter::Columns(const QSize& size) const {
    return std::max(1, size.width() / m_cell.width());
}

// Both rows are inclusive. With topRow 976 and cells 16 high, rows 978 to 979 start at y 32 and
// take 32 pixels.
QRect CellPainter::Band(const View& view, int first, int last) const {
    return {0, (first - view.topRow) * m_cell.height(), view.size.width(),
            (last - first + 1) * m_cell.height()};
}

// Glyphs may reach into the row above or below, so a changed row's neighbours need painting too.
// The result may lie one row outside the buffer; Paint copes with that.
TtyScreen::RowRange CellPainter::Touched(TtyScreen::RowRange rows) const {
    if (rows.Empty())
        return rows;
    return {rows.first - 1, rows.last + 1};
}

void CellPainter::Paint(QPainter& painter, const TtyScreen& screen, const View& view, int first,
                        int last) const {
    // Rounded up to include a row cut off at the bottom: height 100 with cells of 16 gives 7.
    const int shown = (view.size.height() + m_cell.height() - 1) / m_cell.height();
    first = std::max(first, view.topRow);
    last = std::min(last, view.topRow + shown - 1);
    if (last < first)
        return;
    painter.save();
    painter.setClipRect(Band(view, first, last), Qt::IntersectClip);
    painter.setFont(m_font);
    // All backgrounds come before any glyph; otherwise the next row's background would wipe out
    // what hangs down from this one.
    for (int row = first; row <= last; ++row)
        PaintBackground(painter, screen, view, row);
    // The rows next to the band are drawn again for the parts that reach into it, and the clip
    // cuts off the rest. Unlike the backgrounds, the glyphs need a row that exists in the buffer.
    for (int row = std::max(0, first - 1); row <= std::min(TtyScreen::kBufferRows - 1, last + 1);
         ++row)
        PaintGlyphs(painter, screen, view, row);
    painter.restore();
}

// Calls `each` from left to right with stretches of equal colours; a run's end is the column after
// its last cell.
template <typename Each>
void CellPainter::Runs(const TtyScreen& screen, const View& view, int row, const Each& each) const {
    const int width = m_cell.width();
    const TtyColor* fore = screen.RowTextColors(row);
    const TtyColor* back = screen.RowBackColors(row);
    // Adding the scroll count gives a line a number that scrolling does not change: row 990 after
    // 5 scrolls is 995, and one scroll later the same text is in row 989, again 995. The selection
    // thus stays on its text.
    const int64_t absRow = row + static_cast<int64_t>(screen.ScrollCount());
    const int cursorCol =
        view.cursor && row == screen.CursorBufferRow() ? screen.CursorCol() - 1 : -1;
    const int lastCol = std::min(TtyScreen::kColumns - 1,
                                 view.leftCol + (view.size.width() + width - 1) / width - 1);
    Run run{view.leftCol, view.leftCol, {}, {}};
    for (int col = view.leftCol; col <= lastCol; ++col) {
        QColor cellFore = ColorOf(fore[col]);
        QColor cellBack = ColorOf(back[col]);
        // Both edges of the cell must lie in the selection, so its end is exclusive: from column 3
        // to 5 in one row selects cells 3 and 4.
        if (CellPos{absRow, col} >= view.selFrom && CellPos{absRow, col + 1} <= view.selTo) {
            cellFore = view.highlightedText;
            cellBack = view.highlight;
        }
        // Swapped after the highlight is applied, so the cursor still stands out inside a
        // selection.
        if (col == cursorCol)
            std::swap(cellFore, cellBack);
        if (col > run.start && (cellFore != run.fore || cellBack != run.back)) {
            each(run);
            run.start = col;
        }
        run.end = col + 1;
        run.fore = cellFore;
        run.back = cellBack;
    }
    // The loop reports a run only when the next one begins, so the last is still due here.
    if (run.end > run.start)
        each(run);
}

void CellPainter::PaintBackground(QPainter& painter, const TtyScreen& screen, const View& view,
                                  int row) const {
    const QRect band = Band(view, row, row);
    // Covers the full width, including the space right of the last column, and also rows outside
    // the buffer.
    painter.fillRect(band, m_back);
    if (row < 0 || row >= TtyScreen::kBufferRows)
        return;
    Runs(screen, view, row, [&](const Run& run) {
        if (run.back != m_back)
            painter.fillRect((run.start - view.leftCol) * m_cell.width(), band.top(),
                             (run.end - run.start) * m_cell.width(), m_cell.height(), run.back);
    });
}

void CellPainter::PaintGlyphs(QPainter& painter, const TtyScreen& screen, const View& view,
                              int row) const {
    const int width = m_cell.width();
    const int baseline = Band(view, row, row).top() + m_ascent;
    const std::string_view text = screen.RowText(row);
    QList<quint32> glyphs;
    QList<QPointF> positions;
    Runs(screen, view, row, [&](const Run& run) {
        glyphs.resize(0);
        positions.resize(0);
        bool fallback = false;
        for (int col = run.start; col < run.end; ++col) {
            const auto code = static_cast<uint8_t>(text[static_cast<size_t>(col)]);
            if (m_blank[code])
                continue;
            if (m_glyph[code] == 0) {
                fallback = true;
                continue;
            }
            glyphs.append(m_glyph[code]);
            // Placed by column, not by the font's own advances, so that the columns line up
            // whatever the glyph widths.
            positions.append(QPointF((col - run.start) * width, 0));
        }
        const int x = (run.start - view.leftCol) * width;
        painter.setPen(run.fore);
        if (!glyphs.isEmpty()) {
            QGlyphRun glyphRun;
            glyphRun.setRawFont(m_raw);
            glyphRun.setGlyphIndexes(glyphs);
            glyphRun.setPositions(positions);
            painter.drawGlyphRun(QPointF(x, baseline), glyphRun);
        }
        if (!fallback)
            return;
        // Codes the font lacks, each from whichever face has it, cut to its own column.
        for (int col = run.start; col < run.end; ++col) {
            const auto code = static_cast<uint8_t>(text[static_cast<size_t>(col)]);
            if (m_blank[code] || m_glyph[code] != 0)
                continue;
            const int cx = (col - view.leftCol) * width;
            // Saved and restored for each cell, because clips intersect: a clip left from one
            // column would hide the next. It is three cells high, so that only sideways overhang
            // is cut.
            painter.save();
            painter.setClipRect(
                QRect(cx, baseline - m_ascent - m_cell.height(), width, 3 * m_cell.height()),
                Qt::IntersectClip);
            painter.drawText(cx, baseline, QString(Characters()[code]));
            painter.restore();
        }
    });
}
