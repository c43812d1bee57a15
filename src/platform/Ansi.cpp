/*
 * Converts text between 8-bit strings and QString. On Windows each direction asks the system for
 * the length, then converts into a buffer of that size, and falls back to the 1252 tables if the
 * first call fails. Elsewhere those tables do all the work.
 */
#include "Ansi.h"

#include "Cp1252.h"

#ifdef _WIN32
#include <windows.h>

#include <algorithm>
#include <climits>
#endif

namespace {

// The cast to unsigned char keeps bytes from 0x80 up from turning negative where char is signed.
QString From1252(const std::string& text) {
    QString out;
    out.reserve(static_cast<qsizetype>(text.size()));
    for (char c : text)
        out.append(QChar(static_cast<char16_t>(FromCp1252(static_cast<unsigned char>(c)))));
    return out;
}

std::string To1252(const QString& text) {
    std::string out;
    out.reserve(static_cast<size_t>(text.size()));
    for (QChar q : text)
        out.push_back(ToCp1252(q.unicode()).value_or('?'));
    return out;
}

} // namespace

#ifdef _WIN32
// Windows hands the program its texts (the registry's values, file names) in the system's ANSI
// code page, which is 1252 only on Western systems.
QString FromAnsi(const std::string& text) {
    if (text.empty())
        return {};
    const int size = static_cast<int>(std::min<size_t>(text.size(), INT_MAX));
    // Without a buffer the call only returns the length needed. As the size is passed explicitly,
    // no terminator is counted and embedded null characters are kept.
    const int length = MultiByteToWideChar(CP_ACP, 0, text.data(), size, nullptr, 0);
    if (length <= 0)
        return From1252(text);
    std::wstring wide(static_cast<size_t>(length), L'\0');
    MultiByteToWideChar(CP_ACP, 0, text.data(), size, wide.data(), length);
    return QString::fromWCharArray(wide.data(), length);
}

std::string ToAnsi(const QString& text) {
    if (text.isEmpty())
        return {};
    const std::wstring wide = text.toStdWString();
    const int size = static_cast<int>(std::min<size_t>(wide.size(), INT_MAX));
    // A character the code page lacks becomes '?', never a look-alike (UTF-8 has them all).
    const bool utf8 = GetACP() == CP_UTF8;
    // For UTF-8 Windows rejects both this flag and a default character, so they are passed only
    // for other code pages.
    const DWORD flags = utf8 ? 0 : WC_NO_BEST_FIT_CHARS;
    const char* fallback = utf8 ? nullptr : "?";
    const int length =
        WideCharToMultiByte(CP_ACP, flags, wide.data(), size, nullptr, 0, fallback, nullptr);
    if (length <= 0)
        return To1252(text);
    std::string out(static_cast<size_t>(length), '\0');
    WideCharToMultiByte(CP_ACP, flags, wide.data(), size, out.data(), length, fallback, nullptr);
    return out;
}
#else
QString FromAnsi(const std::string& text) {
    return From1252(text);
}

std::string ToAnsi(const QString& text) {
    return To1252(text);
}
#endif

QString FromAnsiLines(const std::string& text) {
    QString out = FromAnsi(text);
    // The pairs must go first: replacing single CRs first would turn "\r\n" into two line breaks.
    out.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    out.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    return out;
}
