#pragma once
// Conversions between the program's 8-bit Windows-1252 texts and Qt's strings.
//   FromAnsi("a\rb")  -> "a\nb" only with lineBreaks (message boxes start a line at CR)
//   ToAnsi(u"€")      -> "\x80"; characters without a 1252 code become '?'

#include <QString>
#include <string>

QString FromAnsi(const std::string& text);
QString FromAnsiLines(const std::string& text); // CR, CR LF and LF each start a new line
std::string ToAnsi(const QString& text);
