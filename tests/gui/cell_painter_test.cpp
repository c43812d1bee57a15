// The panel's rows drawn onto an image, with no window: every glyph inside its cell on a
// whole-pixel grid, and the rows the screen reports changed repainted to the very pixels of
// a whole repaint.

#include "CellGrid.h"
#include "CellPainter.h"
#include "TtyScreen.h"

#include <QImage>
#include <QPainter>

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>

namespace {

constexpr int kHistory = TtyScreen::kHistoryRows;

void Write(TtyScreen& screen, const std::string& text) {
    screen.Write(text.data(), text.size());
}

QImage Image(const CellPainter::View& view) {
    QImage image(view.size, QImage::Format_RGB32);
    image.fill(Qt::green); // anything left unpainted shows
    return image;
}

void Paint(QImage& image, const CellPainter& cells, const TtyScreen& screen,
           const CellPainter::View& view, int first, int last) {
    QPainter painter(&image);
    cells.Paint(painter, screen, view, first, last);
}

QImage Whole(const CellPainter& cells, const TtyScreen& screen, const CellPainter::View& view) {
    QImage image = Image(view);
    Paint(image, cells, screen, view, 0, TtyScreen::kBufferRows);
    return image;
}

// What the panel does with its picture once the screen has scrolled by `rows`: the picture moves
// up by as many rows and the band it leaves at the bottom is painted again (as the window system
// paints what a scroll exposes); then the damaged rows are painted.
void Shown(QImage& picture, const CellPainter& cells, const TtyScreen& screen,
           const CellPainter::View& view, int rows, TtyScreen::RowRange damage) {
    const int height = cells.Cell().height();
    const int shift = std::min(rows * height, view.size.height());
    if (shift > 0) {
        const QImage old = picture.copy();
        QPainter painter(&picture);
        painter.drawImage(0, -shift, old);
        painter.end();
        const int exposedTop = view.size.height() - shift;
        Paint(picture, cells, screen, view, view.topRow + exposedTop / height,
              view.topRow + (view.size.height() - 1) / height);
    }
    const TtyScreen::RowRange touched = cells.Touched(damage);
    if (!touched.Empty())
        Paint(picture, cells, screen, view, touched.first, touched.last);
}

class CellPainterTest : public ::testing::Test {
protected:
    void SetUp() override {
        const std::optional<QFont> font = FractionalFont();
        if (!font)
            GTEST_SKIP() << "no font with a fractional advance";
        cells.SetFont(*font);
        cells.SetColors(Qt::black, Qt::white);
    }

    CellPainter cells;
};

TEST_F(CellPainterTest, TheCellIsTheWidestCharacterRoundedUpToWholePixels) {
    const QRawFont raw = QRawFont::fromFont(cells.Font());
    const QList<quint32> glyph = raw.glyphIndexesForString(QStringLiteral("W"));
    const qreal advance = raw.advancesForGlyphIndexes(glyph).value(0).x();
    EXPECT_EQ(cells.Cell().width(), static_cast<int>(std::ceil(advance)));
}

// One character at a time in each column: its ink lies in that column's cell and nowhere else.
TEST_F(CellPainterTest, EveryGlyphsInkStaysInsideItsCell) {
    const QSize cell = cells.Cell();
    CellPainter::View view;
    view.size = QSize(TtyScreen::kColumns * cell.width(), cell.height());
    view.topRow = kHistory;
    for (const char ch : std::string("MW@_|\xc9")) {
        for (int col = 0; col < TtyScreen::kColumns; ++col) {
            TtyScreen screen;
            Write(screen, std::string(static_cast<size_t>(col), ' ') + ch);
            const auto [left, right] = InkSpan(Whole(cells, screen, view));
            ASSERT_GE(right, 0) << ch << " in column " << col + 1 << " left no ink";
            EXPECT_GE(left, col * cell.width()) << ch << " in column " << col + 1;
            EXPECT_LT(right, (col + 1) * cell.width()) << ch << " in column " << col + 1;
        }
    }
}

struct DamageCase {
    const char* name;
    std::function<void(TtyScreen&)> change;
    int damagedRows; // how many rows the screen reports
};

// The view shows the history's last rows and the screen's first; the damaged rows painted over
// the old picture give the picture of the whole view.
TEST_F(CellPainterTest, DamagedRowsRepaintedGiveTheWholeViewsPixels) {
    const DamageCase cases[] = {
        {"a character written", [](TtyScreen& s) { Write(s, "Z"); }, 1},
        {"text overwritten after a carriage return", [](TtyScreen& s) { Write(s, "\rnew"); }, 1},
        {"the cursor moved a row down", [](TtyScreen& s) { Write(s, "\n"); }, 2},
        {"coloured text on two rows",
         [](TtyScreen& s) {
             s.SetColors(TtyColor::Yellow, TtyColor::Navy);
             Write(s, "hot\r\ncold");
         },
         2},
        {"a wrap", [](TtyScreen& s) { Write(s, std::string(80, 'w') + "x"); }, 2},
        // The cursor's way down (rows 9 to 45), a row up for each of the nine scrolls, and the
        // new last row.
        {"a scroll", [](TtyScreen& s) { Write(s, std::string(45, '\n') + "end"); }, 46},
        {"a capital's accent over the row above overwritten",
         [](TtyScreen& s) { Write(s, "\rEEE"); }, 1},
        {"an accented capital written", [](TtyScreen& s) { Write(s, "\n\r\xc9\xc9"); }, 2},
        {"nothing", [](TtyScreen&) {}, 0},
    };
    const QSize cell = cells.Cell();
    CellPainter::View view;
    view.size = QSize(70 * cell.width() + 3, 12 * cell.height() + 5); // partial cells at the edges
    view.topRow = kHistory - 4;
    view.leftCol = 2;
    view.cursor = true;
    view.selFrom = {kHistory + 1, 10};
    view.selTo = {kHistory + 2, 20};
    view.highlight = Qt::darkBlue;
    view.highlightedText = Qt::white;
    for (const DamageCase& c : cases) {
        TtyScreen screen;
        for (int row = 0; row < 8; ++row)
            Write(screen, "row " + std::to_string(row) + " \xe9\x80 " + std::string(60, 'a' + row) +
                              "\r\n");
        Write(screen, "\xc9\xc9\xc9");
        (void)screen.TakeDamage();
        QImage picture = Whole(cells, screen, view);
        const uint64_t scrolls = screen.ScrollCount();
        // Scrolled buffers keep the selection where it was in absolute rows: the view follows.
        c.change(screen);
        const TtyScreen::RowRange damage = screen.TakeDamage();
        const int rows = damage.Empty() ? 0 : damage.last - damage.first + 1;
        EXPECT_EQ(rows, c.damagedRows) << c.name;
        Shown(picture, cells, screen, view, static_cast<int>(screen.ScrollCount() - scrolls),
              damage);
        EXPECT_TRUE(picture == Whole(cells, screen, view)) << c.name;
    }
}

// The rows left alone keep their old pixels: the picture is not merely painted over whole.
TEST_F(CellPainterTest, PaintingSomeRowsLeavesTheOthers) {
    const QSize cell = cells.Cell();
    CellPainter::View view;
    view.size = QSize(80 * cell.width(), 3 * cell.height());
    view.topRow = kHistory;
    TtyScreen screen;
    QImage image = Image(view);
    Write(screen, "one\r\ntwo\r\nthree");
    Paint(image, cells, screen, view, kHistory + 1, kHistory + 1);
    const QColor untouched = Qt::green;
    EXPECT_EQ(image.pixelColor(0, 0), untouched);
    EXPECT_EQ(image.pixelColor(0, 2 * cell.height()), untouched);
    EXPECT_NE(image.pixelColor(0, cell.height()), untouched);
}

} // namespace
