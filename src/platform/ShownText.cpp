/*
 * Cuts texts down to what can be seen, and breaks box texts into rows. ShownText() takes a text
 * line by line through FitLine() and stops once the rows are used up, so the rest is never
 * measured. BoxRows() breaks at spaces with a mark of its own, which UnwrappedBoxText() turns back
 * into spaces.
 */
#include "ShownText.h"

#include "Strings.h"

#include <QGuiApplication>
#include <QScreen>
#include <QStringList>

#include <algorithm>

namespace {
const QChar kEllipsis(0x2026);

// One line, cut to `width` pixels. No character is narrower than a pixel, save for the rare
// zero-width ones, so the line is first cut to `width` characters without laying it out.
QString FitLine(QStringView line, const QFontMetrics& metrics, int width, bool more) {
    const bool cut = line.size() > width;
    QString shown = line.left(width).toString();
    if (!cut && !more)
        return metrics.horizontalAdvance(shown) <= width
                   ? shown
                   : metrics.elidedText(shown, Qt::ElideRight, width);
    // The ellipsis is added before fitting, so it also shows when the line itself would fit but
    // text was left out after it.
    shown = metrics.elidedText(shown + kEllipsis, Qt::ElideRight, width);
    if (!shown.endsWith(kEllipsis))
        shown += kEllipsis;
    return shown;
}
} // namespace

QString ShownText(const QString& text, const QFontMetrics& metrics, QSize room, bool wraps) {
    const int width = std::max(1, room.width());
    int rows = std::max(1, room.height() / std::max(1, metrics.lineSpacing()));
    QString out;
    qsizetype at = 0;
    for (;;) {
        qsizetype end = text.indexOf(QLatin1Char('\n'), at);
        const bool last = end < 0;
        if (last)
            end = text.size();
        // A wrapped line may take every row left.
        const int lineRoom = wraps ? width * rows : width;
        const QString line =
            FitLine(QStringView(text).mid(at, end - at), metrics, lineRoom, !last && rows == 1);
        out += line;
        if (last)
            break;
        // Rounded up to whole rows: a line of 250 pixels in a width of 100 takes (250 + 99) / 100
        // = 3. An empty line still takes one.
        rows -= wraps ? std::max(1, (metrics.horizontalAdvance(line) + width - 1) / width) : 1;
        if (rows <= 0) {
            // A wrapped line may use up the last rows without having been marked by FitLine(),
            // though more lines follow.
            if (!out.endsWith(kEllipsis))
                out += kEllipsis;
            break;
        }
        out += QLatin1Char('\n');
        at = end + 1;
    }
    return out;
}

namespace {
constexpr qsizetype kShortText = 200;
constexpr qsizetype kShortLines = 8;

QSize ScreenRoom() {
    // Without a screen, a common size stands in, so there is still a limit.
    const QScreen* screen = QGuiApplication::primaryScreen();
    return screen ? screen->availableGeometry().size() : QSize(1920, 1080);
}
} // namespace

QString ShownText(const QString& text, const QFontMetrics& metrics, bool wraps) {
    // What any screen shows whole is not measured: measuring loads the fonts, which the window
    // leaves until it is on its way to the screen.
    if (text.size() <= kShortText && text.count(QLatin1Char('\n')) < kShortLines)
        return text;
    return ShownText(text, metrics, ScreenRoom(), wraps);
}

QString ShownTitle(const QString& text) {
    const qsizetype width = std::max(1, ScreenRoom().width());
    // On a screen 1920 pixels wide, a longer title keeps 1919 characters and the ellipsis.
    return text.size() <= width ? text : text.left(width - 1) + kEllipsis;
}

namespace {
const QChar kRowBreak(0x2028);
const QChar kUnbroken{QLatin1Char(kUnbrokenSpace)};
} // namespace

QString BoxRows(const QString& text, const QFontMetrics& metrics, int width, int widest) {
    widest = std::max(widest, width);
    QString out;
    const QStringList lines = text.split(QLatin1Char('\n'));
    for (qsizetype l = 0; l < lines.size(); ++l) {
        if (l > 0)
            out += QLatin1Char('\n');
        QString row;
        bool started = false;
        for (QString unit : lines[l].split(QLatin1Char(' '))) {
            // Done after the split, so these spaces never become places to break.
            unit.replace(kUnbroken, QLatin1Char(' '));
            if (metrics.horizontalAdvance(unit) > widest)
                unit = metrics.elidedText(unit, Qt::ElideMiddle, widest);
            const QString joined = started ? row + QLatin1Char(' ') + unit : unit;
            // The first unit is taken whatever its width, so no line begins with an empty row made
            // by a break. A flag is needed because a leading space gives an empty first unit: " a"
            // splits into "" and "a" and is joined back with its space.
            if (!started || metrics.horizontalAdvance(joined) <= width) {
                row = joined;
                started = true;
                continue;
            }
            // The mark takes the place of exactly one space, which lets UnwrappedBoxText() put it
            // back.
            out += row + kRowBreak;
            row = unit;
        }
        out += row;
    }
    return out;
}

QString UnwrappedBoxText(const QString& rows) {
    QString text = rows;
    // Only row breaks are undone: unbroken spaces stay ordinary spaces, and what was cut from a
    // unit's middle is not restored.
    return text.replace(kRowBreak, QLatin1Char(' '));
}
