#pragma once
// Conversions between the program's 8-bit Windows-1252 texts and Qt's strings.
//   FromAnsi("a\rb")       -> "a\rb": every byte one character, CR kept
//   FromAnsiLines("a\rb")  -> "a\nb": CR, CR LF and LF each start a new line (message boxes
//                             start a line at CR)
//   ToAnsi(u"€")           -> "\x80"; characters without a 1252 code become '?'

#include <QString>
#include <string>

QString FromAnsi(const std::string& text);
QString FromAnsiLines(const std::string& text);
std::string ToAnsi(const QString& text);
