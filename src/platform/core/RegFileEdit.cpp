#include "RegFileEdit.h"

#include "Cp1252.h"

#include <algorithm>
#include <cstdio>
#include <stdexcept>

namespace {
constexpr std::string_view kHeader = "WINE REGISTRY Version 2";
// The second line as Wine 8 writes it; the reader skips it like any comment.
constexpr std::string_view kUserComment =
    ";; All keys relative to REGISTRY\\\\User\\\\S-1-5-21-0-0-0-1000";
constexpr int64_t kFileTimeEpochOffset = 11644473600; // seconds from 1601 to 1970

// Strict UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
std::optional<std::u32string> DecodeUtf8(std::string_view s) {
    std::u32string out;
    size_t i = 0;
    while (i < s.size()) {
        const auto b = static_cast<unsigned char>(s[i]);
        int extra = 0;
        char32_t cp = 0;
        char32_t min = 0;
        if (b < 0x80) {
            cp = b;
        } else if (b >= 0xC2 && b <= 0xDF) {
            extra = 1, cp = b & 0x1F, min = 0x80;
        } else if (b >= 0xE0 && b <= 0xEF) {
            extra = 2, cp = b & 0x0F, min = 0x800;
        } else if (b >= 0xF0 && b <= 0xF4) {
            extra = 3, cp = b & 0x07, min = 0x10000;
        } else {
            return std::nullopt;
        }
        if (i + static_cast<size_t>(extra) >= s.size())
            return std::nullopt;
        for (int k = 1; k <= extra; ++k) {
            const auto c = static_cast<unsigned char>(s[i + static_cast<size_t>(k)]);
            if ((c & 0xC0) != 0x80)
                return std::nullopt;
            cp = (cp << 6) | (c & 0x3F);
        }
        if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
            return std::nullopt;
        out.push_back(cp);
        i += static_cast<size_t>(extra) + 1;
    }
    return out;
}

bool IsSpace(char c) {
    return c == ' ' || c == '\t';
}

std::string_view TrimLeft(std::string_view s) {
    while (!s.empty() && IsSpace(s.front()))
        s.remove_prefix(1);
    return s;
}

std::string_view TrimRight(std::string_view s) {
    while (!s.empty() && (IsSpace(s.back()) || s.back() == '\r'))
        s.remove_suffix(1);
    return s;
}

char Lower(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

std::string NormaliseKey(std::string_view path) {
    while (!path.empty() && path.front() == '\\')
        path.remove_prefix(1);
    while (!path.empty() && path.back() == '\\')
        path.remove_suffix(1);
    std::string out(path);
    std::transform(out.begin(), out.end(), out.begin(), Lower);
    return out;
}

int HexDigit(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// A quoted text up to the unescaped `end`, as the reader takes it (for names and key paths); only
// its ASCII matters here, since the names compared with it are ASCII.
std::optional<std::string> TakeQuoted(std::string_view& s, char end) {
    std::string out;
    while (!s.empty()) {
        const char c = s.front();
        s.remove_prefix(1);
        if (c == end)
            return out;
        if (c != '\\') {
            out.push_back(c);
            continue;
        }
        if (s.empty())
            return std::nullopt;
        const char e = s.front();
        s.remove_prefix(1);
        static constexpr std::string_view kFrom = "nrtabefv", kTo = "\n\r\t\a\b\x1b\f\v";
        if (const size_t k = kFrom.find(e); k != std::string_view::npos) {
            out.push_back(kTo[k]);
        } else if (e == 'x') {
            unsigned cp = 0;
            int n = 0;
            for (; n < 4 && !s.empty() && HexDigit(s.front()) >= 0; ++n, s.remove_prefix(1))
                cp = cp * 16 + static_cast<unsigned>(HexDigit(s.front()));
            out.push_back(n == 0 ? 'x' : cp < 0x80 ? static_cast<char>(cp) : '?');
        } else if (e >= '0' && e <= '7') {
            unsigned cp = static_cast<unsigned>(e - '0');
            for (int n = 1; n < 3 && !s.empty() && s.front() >= '0' && s.front() <= '7';
                 ++n, s.remove_prefix(1))
                cp = cp * 8 + static_cast<unsigned>(s.front() - '0');
            out.push_back(cp < 0x80 ? static_cast<char>(cp) : '?');
        } else {
            out.push_back(e);
        }
    }
    return std::nullopt;
}

struct Line {
    size_t start = 0;
    size_t end = 0;           // before the line's own end: its "\r\n", "\n" or the end of the file
    std::string_view content; // as the reader sees it: cut at "\n", right-trimmed
    std::string_view eol;
};

std::vector<Line> SplitLines(std::string_view text) {
    std::vector<Line> lines;
    size_t start = 0;
    while (start < text.size()) {
        size_t nl = text.find('\n', start);
        const bool last = nl == std::string_view::npos;
        if (last)
            nl = text.size();
        Line line;
        line.start = start;
        line.end = nl;
        if (!last && nl > start && text[nl - 1] == '\r')
            --line.end;
        line.content = TrimRight(text.substr(start, nl - start));
        line.eol = text.substr(line.end, (last ? nl : nl + 1) - line.end);
        lines.push_back(line);
        start = nl + 1;
    }
    return lines;
}

// How many of the lines after a value's line the reader takes into its hex list (`data` is the
// text after "="): it goes on to the next line whenever what is left is a lone "\".
size_t ContinuationLines(std::string_view data, const std::vector<Line>& lines, size_t next) {
    if (!data.starts_with("hex"))
        return 0;
    data.remove_prefix(3);
    if (data.starts_with('(')) {
        data.remove_prefix(1);
        int n = 0;
        for (; n < 8 && !data.empty() && HexDigit(data.front()) >= 0; ++n)
            data.remove_prefix(1);
        if (n == 0 || !data.starts_with(')'))
            return 0;
        data.remove_prefix(1);
    }
    if (!data.starts_with(':'))
        return 0;
    data.remove_prefix(1);
    size_t taken = 0;
    std::string_view s = data;
    for (;;) {
        s = TrimLeft(s);
        if (s == "\\") {
            if (next + taken >= lines.size())
                return taken;
            s = lines[next + taken].content;
            ++taken;
            continue;
        }
        if (s.empty())
            return taken;
        int n = 0;
        for (; n < 2 && !s.empty() && HexDigit(s.front()) >= 0; ++n)
            s.remove_prefix(1);
        if (n == 0)
            return taken;
        s = TrimLeft(s);
        if (s.starts_with(','))
            s.remove_prefix(1);
        else if (!s.empty() && s != "\\")
            return taken;
    }
}

std::string QuotedKey(std::string_view key) {
    std::string out;
    for (char c : key) {
        if (c == '\\' || c == ']')
            out.push_back('\\');
        out.push_back(c);
    }
    return out;
}

std::string Quoted(std::string_view utf8) {
    auto quoted = QuoteRegText(utf8);
    if (!quoted)
        throw std::invalid_argument("text not writable as a registry value");
    return std::move(*quoted);
}

std::string ValueLine(const RegTextValue& value) {
    return Quoted(value.name) + "=" + Quoted(value.text);
}

std::string Section(std::string_view key, const std::vector<RegTextValue>& values, int64_t unixTime,
                    std::string_view eol) {
    char stamp[64];
    std::snprintf(stamp, sizeof stamp, "] %lld", static_cast<long long>(unixTime));
    char fileTime[64];
    std::snprintf(fileTime, sizeof fileTime, "#time=%llx",
                  static_cast<unsigned long long>(unixTime + kFileTimeEpochOffset) * 10000000ULL);
    std::string out(1, '[');
    out.append(QuotedKey(key)).append(stamp).append(eol).append(fileTime).append(eol);
    for (const RegTextValue& value : values)
        out.append(ValueLine(value)).append(eol);
    return out;
}

struct Splice {
    size_t pos;
    size_t length;
    std::string text;
};
} // namespace

std::optional<std::string> QuoteRegText(std::string_view utf8) {
    const auto text = DecodeUtf8(utf8);
    if (!text)
        return std::nullopt;
    std::string out = "\"";
    for (const char32_t cp : *text) {
        if (!ToCp1252(cp))
            return std::nullopt;
        if (cp == '\\' || cp == '"') {
            out += '\\';
            out += static_cast<char>(cp);
        } else if (cp == '\n') {
            out += "\\n";
        } else if (cp == '\r') {
            out += "\\r";
        } else if (cp == '\t') {
            out += "\\t";
        } else if (cp >= 0x20 && cp < 0x7F) {
            out += static_cast<char>(cp);
        } else {
            // Four digits always, so that a hex digit after the escape is never taken into it.
            char escape[8];
            std::snprintf(escape, sizeof escape, "\\x%04x", static_cast<unsigned>(cp));
            out += escape;
        }
    }
    return out + "\"";
}

std::string NewRegFile(std::string_view key, const std::vector<RegTextValue>& values,
                       int64_t unixTime) {
    return std::string(kHeader) + "\n" + std::string(kUserComment) + "\n\n" +
           Section(key, values, unixTime, "\n");
}

std::optional<std::string> EditRegKey(std::string_view file, std::string_view key,
                                      const std::vector<RegTextValue>& values, int64_t unixTime) {
    const std::vector<Line> lines = SplitLines(file);
    if (lines.empty() || lines.front().content != kHeader)
        return std::nullopt;

    const std::string wanted = NormaliseKey(key);
    std::vector<std::string> names;
    for (const RegTextValue& value : values) {
        std::string name = value.name;
        std::transform(name.begin(), name.end(), name.begin(), Lower);
        names.push_back(std::move(name));
    }
    std::vector<bool> found(values.size(), false);
    std::vector<Splice> splices;

    bool inSection = false;                // inside a well-formed section header
    bool inWanted = false;                 // ... of the key being edited
    std::optional<size_t> lastSectionLine; // the key's last section's last non-blank line
    std::string_view sectionEol = lines.front().eol.empty() ? "\n" : lines.front().eol;

    for (size_t i = 1; i < lines.size(); ++i) {
        const Line& line = lines[i];
        std::string_view s = TrimLeft(line.content);
        if (s.starts_with('[')) {
            s.remove_prefix(1);
            const auto path = TakeQuoted(s, ']');
            inSection = path.has_value();
            inWanted = inSection && NormaliseKey(*path) == wanted;
            if (inWanted) {
                lastSectionLine = i;
                if (!line.eol.empty())
                    sectionEol = line.eol;
            }
            continue;
        }
        if (inWanted && !s.empty())
            lastSectionLine = i;
        if (!inSection || !(s.starts_with('"') || s.starts_with('@')))
            continue;
        std::string name;
        if (s.starts_with('@')) {
            s.remove_prefix(1);
        } else {
            s.remove_prefix(1);
            auto quoted = TakeQuoted(s, '"');
            if (!quoted)
                continue;
            name = std::move(*quoted);
        }
        s = TrimLeft(s);
        if (!s.starts_with('='))
            continue;
        s.remove_prefix(1);
        s = TrimLeft(s);
        const size_t dataStart = static_cast<size_t>(s.data() - file.data());
        const size_t more = ContinuationLines(s, lines, i + 1);
        const size_t last = i + more;
        i = last;
        if (!inWanted)
            continue;
        lastSectionLine = last;
        std::transform(name.begin(), name.end(), name.begin(), Lower);
        for (size_t v = 0; v < values.size(); ++v) {
            if (names[v] != name)
                continue;
            found[v] = true;
            splices.push_back({dataStart, lines[last].end - dataStart, Quoted(values[v].text)});
        }
    }

    std::vector<RegTextValue> missing;
    for (size_t v = 0; v < values.size(); ++v)
        if (!found[v])
            missing.push_back(values[v]);

    std::string tail;
    if (lastSectionLine) {
        // After that line's own end, in its line end; at the end of a file without a final line
        // end, each added line starts with one instead.
        const Line& after = lines[*lastSectionLine];
        const std::string eol(after.eol.empty() ? sectionEol : after.eol);
        std::string added;
        for (const RegTextValue& value : missing)
            added += after.eol.empty() ? eol + ValueLine(value) : ValueLine(value) + eol;
        if (!added.empty())
            splices.push_back({after.end + after.eol.size(), 0, std::move(added)});
    } else {
        const std::string_view eol = lines.front().eol.empty() ? "\n" : lines.front().eol;
        if (!file.ends_with('\n'))
            tail += eol;
        tail += std::string(eol) + Section(key, values, unixTime, eol);
    }

    // Splices never overlap; at one position a replacement comes before an addition.
    std::stable_sort(splices.begin(), splices.end(), [](const Splice& a, const Splice& b) {
        return a.pos < b.pos || (a.pos == b.pos && a.length > b.length);
    });
    std::string out;
    out.reserve(file.size() + tail.size() + 64 * values.size());
    size_t at = 0;
    for (const Splice& splice : splices) {
        out.append(file.substr(at, splice.pos - at));
        out += splice.text;
        at = splice.pos + splice.length;
    }
    out.append(file.substr(at));
    return out + tail;
}
