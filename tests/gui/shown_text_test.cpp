// What the controls show of texts of any length: cut to the room, with an ellipsis.
#include "ShownText.h"
#include "Strings.h"

#include <QApplication>
#include <QRegularExpression>
#include <QStringList>
#include <algorithm>
#include <gtest/gtest.h>

namespace {
// One UTF-16 unit, so the tests below can strip it from a cut line by chopping a single character.
const QChar kEllipsis(0x2026);

TEST(ShownText, CutToTheRoomWithAnEllipsis) {
    const QFontMetrics metrics(QApplication::font());
    // Exactly five line spacings high: a sixth line finds no room, which is where the counts of 5
    // in the table come from.
    const QSize room(400, 5 * metrics.lineSpacing());
    const QString wide(2000, QLatin1Char('W'));
    const QString megabyteLine(1 << 20, QLatin1Char('x'));
    QStringList tenLines;
    for (int i = 0; i < 10; ++i)
        tenLines << QStringLiteral("line %1").arg(i);
    const struct {
        const char* name;
        QString text;
        int lines;     // lines shown
        bool ellipsis; // the last shown line ends in one
    } rows[] = {
        {"short text unchanged", QStringLiteral("7788"), 1, false},
        {"empty text unchanged", QString(), 1, false},
        {"five lines fit", tenLines.mid(0, 5).join(QLatin1Char('\n')), 5, false},
        {"wide line cut", wide, 1, true},
        {"a megabyte on one line", megabyteLine, 1, true},
        {"more lines than fit", tenLines.join(QLatin1Char('\n')), 5, true},
        {"a megabyte of line ends", QString(1 << 20, QLatin1Char('\n')), 5, true},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const QString shown = ShownText(row.text, metrics, room);
        // Splitting an empty string still yields one empty element, so the empty text counts as 1
        // line, not 0.
        const QStringList lines = shown.split(QLatin1Char('\n'));
        EXPECT_EQ(lines.size(), row.lines);
        // Only the first 80 characters go into the failure message, since a text that came back
        // uncut could be a megabyte long.
        EXPECT_EQ(shown.endsWith(kEllipsis), row.ellipsis) << shown.left(80).toStdString();
        // The ellipsis counts towards the width too, so a cut has to leave room for it within the
        // 400.
        for (const QString& line : lines)
            EXPECT_LE(metrics.horizontalAdvance(line), room.width());
        if (!row.ellipsis)
            EXPECT_EQ(shown, row.text);
        else
            EXPECT_TRUE(
                row.text.startsWith(lines[0].chopped(lines[0].endsWith(kEllipsis) ? 1 : 0)));
    }
}

// A box breaks long lines: a line may take the rows left, and only what no row holds is cut.
TEST(ShownText, InABoxALineMayWrapOverTheRowsLeft) {
    const QFontMetrics metrics(QApplication::font());
    const QSize room(400, 5 * metrics.lineSpacing());
    // About one and a half rows of the room.
    const QString twoRows(600 / std::max(1, metrics.horizontalAdvance(QLatin1Char('x'))),
                          QLatin1Char('x'));
    const QString text =
        QStringLiteral("Cannot create file \"") + twoRows + QStringLiteral("\".\nWhy");
    // The same text with and without wrapping: its first line is wider than 400, so it survives
    // only where it may run on into the next rows. It comes back equal, with no break added.
    EXPECT_EQ(ShownText(text, metrics, room, true), text);
    EXPECT_TRUE(ShownText(text, metrics, room, false).contains(kEllipsis));

    // The first line alone uses up all five rows, so "Why" and the line end before it are dropped.
    const QString shown = ShownText(QString(1 << 20, QLatin1Char('x')) + QStringLiteral("\nWhy"),
                                    metrics, room, true);
    EXPECT_TRUE(shown.endsWith(kEllipsis));
    EXPECT_FALSE(shown.contains(QLatin1Char('\n')));
    // The result is one unbroken line, so its width is held against the five rows together, 5 *
    // 400 = 2000.
    EXPECT_LE(metrics.horizontalAdvance(shown), 5 * room.width());
}

TEST(ShownTitle, CutOnlyBeyondTheScreenWidthInCharacters) {
    const QString caption = QStringLiteral("Vantrel (V1.0)[Running Compass Calibration] logging to "
                                           "C:\\Data\\Vantrel.7788.261215100203.44.txt ");
    EXPECT_EQ(ShownTitle(caption), caption);
    const QString shown = ShownTitle(QString(1 << 20, QLatin1Char('7')));
    EXPECT_TRUE(shown.endsWith(kEllipsis));
    // A loose ceiling, far below the 1,048,576 characters passed in; the exact cut is not pinned
    // here.
    EXPECT_LE(shown.size(), 10000);
}
// A box's rows break at spaces only: a path or a marked command stays whole on one row, a
// row holds no more than the width unless one unit alone is wider, and a unit wider than the
// widest row is cut in its middle, keeping its end.
TEST(BoxRows, NeverBreakAPathOrACommand) {
    const QFontMetrics metrics(QApplication::font());
    const int width = metrics.horizontalAdvance(QString(30, QLatin1Char('x')));
    // Widths are measured in x's of the current font: 30 for an ordinary row, 90 for the widest.
    const int widest = 3 * width;
    const QString command = QString::fromLatin1(Unbroken("vantrel-setup --output DIR"));
    // 47 characters: too long for a row of 30 x's, yet short enough for the widest row, so it must
    // come out uncut.
    const QString path = QStringLiteral("/home/tech/.wine/dosdevices/z:/home/tech/ADCP2/");
    const QString longPath = QStringLiteral("/data/") + QString(200, QLatin1Char('d')) +
                             QStringLiteral("/Vantrel.16253.261218022301.45.txt");
    const struct {
        const char* name;
        QString text;
        QStringList units; // each whole on one row
    } rows[] = {
        {"a command among words",
         QStringLiteral("create it, or set another with ") + command + QStringLiteral(" now"),
         {QStringLiteral("vantrel-setup --output DIR")}},
        {"a path wider than a row",
         QStringLiteral("Z:\\home\\tech\\ADCP2\\ is the folder ") + path +
             QStringLiteral(" on this computer"),
         {path}},
        {"two lines",
         QStringLiteral("first line\nsecond ") + command,
         {QStringLiteral("first line"), QStringLiteral("vantrel-setup --output DIR")}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const QString shown = BoxRows(row.text, metrics, width, widest);
        // Rows end either at the text's own line ends or at U+2028, which BoxRows puts in where it
        // wraps.
        const QStringList lines = shown.split(QRegularExpression(QStringLiteral("[\n\u2028]")));
        // A unit broken over two rows is contained in neither, so this fails on any break inside
        // it. The expected command has plain spaces, so its marked ones must be plain again in the
        // result.
        for (const QString& unit : row.units)
            EXPECT_TRUE(std::any_of(lines.begin(), lines.end(),
                                    [&](const QString& l) { return l.contains(unit); }))
                << unit.toStdString() << " in " << shown.toStdString();
        for (const QString& line : lines) {
            // A row without a space is a single unit and may exceed the width, as the path does;
            // any row with a space must keep to it.
            if (line.contains(QLatin1Char(' '))) {
                EXPECT_LE(metrics.horizontalAdvance(line), width) << line.toStdString();
            }
        }
        // Reading back must drop the wraps but keep the line ends. The command's marks are not
        // restored, so they are turned into spaces before comparing.
        QString written = row.text;
        written.replace(QLatin1Char(kUnbrokenSpace), QLatin1Char(' '));
        EXPECT_EQ(UnwrappedBoxText(shown), written) << "read back, the text as written";
    }
    // The path is 240 characters, well beyond the widest row of 90 x's, so it is cut even on a row
    // of its own.
    const QString cut = BoxRows(QStringLiteral("saved as ") + longPath, metrics, width, widest);
    const QStringList cutRows = cut.split(QChar(0x2028));
    // Fatal on failure, because the checks below index the second row.
    ASSERT_EQ(cutRows.size(), 2);
    EXPECT_LE(metrics.horizontalAdvance(cutRows[1]), widest);
    EXPECT_TRUE(cutRows[1].startsWith(QStringLiteral("/data/ddd"))) << cut.toStdString();
    EXPECT_TRUE(cutRows[1].endsWith(QStringLiteral("261218022301.45.txt"))) << cut.toStdString();
    EXPECT_TRUE(cutRows[1].contains(kEllipsis));
}

} // namespace
