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
