#pragma once
// What a label, the status bar, a box or the caption shows of a text: no more than a screen
// can show. A text from the instrument may be hundreds of kilobytes long, and laid out whole it
// would hold the window up for seconds; the controls keep the full text for the program.
//   fits the room                 unchanged
//   a line wider than the room    cut to the room's width, ending in "…"
//   more lines than fit           the lines that fit, the last ending in "…"
// Lines end at "\n". With `wraps` (a box, which breaks long lines) a line may take as many rows
// as are left, each the room's width. The work done is bounded by the room, not by the text.

#include <QFontMetrics>
#include <QSize>
#include <QString>

QString ShownText(const QString& text, const QFontMetrics& metrics, QSize room, bool wraps = false);
// The room is the primary screen's available area; a text of up to 200 characters on up to 8
// lines, which any screen shows, is passed as it is without measuring it.
QString ShownText(const QString& text, const QFontMetrics& metrics, bool wraps = false);
// A window title, drawn in a font of the window manager's: cut, with "…", only beyond as many
// characters as the screen is pixels wide, which no title bar shows.
QString ShownTitle(const QString& text);

// The rows of a box's text. Lines ("\n") are broken only at spaces, into rows no wider than
// `width` pixels; the text between two spaces (a path, an option) is never broken, nor a
// command or path whose spaces are kUnbrokenSpace (Strings.h), which shows as a space. Such a
// unit wider than `width` takes a row of its own, as wide as it needs up to `widest`; one wider
// still is cut in its middle, with "…", keeping its start and its end (a file's name).
// Rows of a line are joined by U+2028 (a line separator: a new row on the screen, a space to
// whoever reads the text back), lines by "\n".
QString BoxRows(const QString& text, const QFontMetrics& metrics, int width, int widest);
// U+2028 back to the spaces they replaced: the text as written.
QString UnwrappedBoxText(const QString& rows);
