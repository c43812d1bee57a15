#pragma once
// Conversions between the program's 8-bit texts in the Windows ANSI code page and Qt's strings.
// The code page is the system's on Windows (as the registry and the file calls use it), and
// Windows-1252 elsewhere, as in a Wine prefix of a Western system.
//   FromAnsi("a\rb")       -> "a\rb": CR kept; in a single-byte code page every byte one
//                             character
//   FromAnsiLines("a\rb")  -> "a\nb": CR, CR LF and LF each start a new line (message boxes
//                             start a line at CR)
//   ToAnsi(u"€")           -> "\x80" in 1252; characters the code page lacks become '?'

#include <QString>
#include <string>

QString FromAnsi(const std::string& text);
QString FromAnsiLines(const std::string& text);
std::string ToAnsi(const QString& text);
