#pragma once
// CellPainter: draws rows of a TtyScreen on a grid of cells, onto any QPainter (a widget, an
// image); no widget of its own.
//
// The cell: as wide as the widest character the font has among the codes 32 to 255, rounded up
// to whole pixels, and one line high (height plus external leading). Cells and rows lie on whole
// pixels, so the grid, the scroll range and hit-testing share one integer step.
// Each character is drawn at its cell's origin, on the baseline; a code the font lacks is drawn
// from a fallback face, cut to its column.
//
// Per cell: the cell's colours (PanelText / PanelBack: the panel's own), the selection's
// highlight colours inside the selection, and the cursor cell (when shown) with text and
// background swapped. Codes without a printable character (and 32) leave the cell blank.
// A glyph may reach into the next row's band (an accent above a capital, a descender), never
// further: painting is backgrounds first, then glyphs, so painting some rows gives the very
// pixels that painting the whole view gives.
//   Paint(rows first..last)    those rows' bands, full width, and nothing outside them: their
//                              backgrounds, their glyphs and their neighbours' glyphs that
//                              reach in; rows outside the view are skipped, rows below the
//                              buffer blank
//   Touched(rows first..last)  the bands a change to those rows shows in: one row more on
//                              each side

#include "CellSelection.h"
#include "TtyScreen.h"

#include <QColor>
#include <QFont>
#include <QRawFont>
#include <QSize>

#include <array>
#include <cstdint>

class QPainter;

class CellPainter {
public:
    struct View {
        QSize size;      // pixels
        int topRow = 0;  // buffer row at y = 0
        int leftCol = 0; // column at x = 0
        CellPos selFrom; // equal to selTo: no selection
        CellPos selTo;
        bool cursor = false;
        QColor highlight;
        QColor highlightedText;
    };

    CellPainter();
    void SetFont(const QFont& font);
    const QFont& Font() const { return m_font; }
    QSize Cell() const { return m_cell; }
    int Ascent() const { return m_ascent; }
    void SetColors(const QColor& text, const QColor& back);

    int Rows(const QSize& size) const;    // whole rows that fit, at least 1
    int Columns(const QSize& size) const; // whole columns that fit, at least 1
    // The band of buffer rows first..last in the view (it may reach outside).
    QRect Band(const View& view, int first, int last) const;
    TtyScreen::RowRange Touched(TtyScreen::RowRange rows) const;

    void Paint(QPainter& painter, const TtyScreen& screen, const View& view, int first,
               int last) const;

private:
    struct Run {
        int start; // columns start..end-1
        int end;
        QColor fore;
        QColor back;
    };
    QColor ColorOf(TtyColor color) const;
    // Calls each run of a row's shown cells drawn alike.
    template <typename Each>
    void Runs(const TtyScreen& screen, const View& view, int row, const Each& each) const;
    void PaintBackground(QPainter& painter, const TtyScreen& screen, const View& view,
                         int row) const;
    void PaintGlyphs(QPainter& painter, const TtyScreen& screen, const View& view, int row) const;

    QFont m_font;
    QRawFont m_raw;
    QSize m_cell{8, 12};
    int m_ascent = 10;
    std::array<quint32, 256> m_glyph{}; // the font's own glyph; 0: blank or a fallback face's
    std::array<bool, 256> m_blank{};
    QColor m_text = Qt::black;
    QColor m_back = Qt::white;
};
