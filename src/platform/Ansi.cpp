#include "Ansi.h"

#include "Cp1252.h"

QString FromAnsi(const std::string& text) {
    QString out;
    out.reserve(static_cast<qsizetype>(text.size()));
    for (char c : text)
        out.append(QChar(static_cast<char16_t>(FromCp1252(static_cast<unsigned char>(c)))));
    return out;
}

QString FromAnsiLines(const std::string& text) {
    QString out = FromAnsi(text);
    out.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    out.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    return out;
}

std::string ToAnsi(const QString& text) {
    std::string out;
    out.reserve(static_cast<size_t>(text.size()));
    for (QChar q : text)
        out.push_back(ToCp1252(q.unicode()).value_or('?'));
    return out;
}
