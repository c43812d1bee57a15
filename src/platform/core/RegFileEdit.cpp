#include "RegFileEdit.h"

#include "Cp1252.h"
#include "RegSyntax.h"

#include <algorithm>
#include <cstdio>
#include <stdexcept>

namespace {
// The second line as Wine 8 writes it; the reader skips it like any comment.
constexpr std::string_view kUserComment =
    ";; All keys relative to REGISTRY\\\\User\\\\S-1-5-21-0-0-0-1000";
constexpr int64_t kFileTimeEpochOffset = 11644473600; // seconds from 1601 to 1970

std::optional<std::u32string> DecodeUtf8(std::string_view s) {
    std::u32string out;
    for (size_t i = 0; i < s.size();) {
        const auto [cp, length] = DecodeUtf8At(s, i);
        if (length == 0)
            return std::nullopt;
        out.push_back(cp);
        i += length;
    }
    return out;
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
        line.content = RegTrimRight(text.substr(start, nl - start));
        line.eol = text.substr(line.end, (last ? nl : nl + 1) - line.end);
        lines.push_back(line);
        start = nl + 1;
    }
    return lines;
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
    return std::string(kRegHeader) + "\n" + std::string(kUserComment) + "\n\n" +
           Section(key, values, unixTime, "\n");
}

std::optional<std::string> EditRegKey(std::string_view file, std::string_view key,
                                      const std::vector<RegTextValue>& values, int64_t unixTime) {
    const std::vector<Line> lines = SplitLines(file);
    if (lines.empty() || lines.front().content != kRegHeader)
        return std::nullopt;

    const std::string wanted = RegKeyName(key);
    std::vector<std::string> names;
    for (const RegTextValue& value : values)
        names.push_back(RegLowerAscii(value.name));
    std::vector<bool> found(values.size(), false);
    std::vector<Splice> splices;

    bool inSection = false;                // inside a well-formed section header
    bool inWanted = false;                 // ... of the key being edited
    std::optional<size_t> lastSectionLine; // the key's last section's last non-blank line
    std::string_view sectionEol = lines.front().eol.empty() ? "\n" : lines.front().eol;

    for (size_t i = 1; i < lines.size(); ++i) {
        const Line& line = lines[i];
        if (const RegSectionLine section = ReadRegSection(line.content); section.isSection) {
            inSection = section.key.has_value();
            inWanted = inSection && RegKeyName(*section.key) == wanted;
            if (inWanted) {
                lastSectionLine = i;
                if (!line.eol.empty())
                    sectionEol = line.eol;
            }
            continue;
        }
        if (inWanted && !RegTrimLeft(line.content).empty())
            lastSectionLine = i;
        if (!inSection)
            continue;
        const auto value = ReadRegValueLine(line.content);
        if (!value)
            continue;
        // The lines the reader takes into this value: its own and those its hex list goes on to.
        size_t taken = 0;
        const auto nextLine = [&](std::string_view& next) {
            if (i + 1 + taken >= lines.size())
                return false;
            next = lines[i + 1 + taken].content;
            ++taken;
            return true;
        };
        (void)TakeRegData(value->data, nextLine);
        const size_t dataStart = static_cast<size_t>(value->data.data() - file.data());
        const size_t last = i + taken;
        i = last;
        if (!inWanted)
            continue;
        lastSectionLine = last;
        const std::string name = RegLowerAscii(value->name);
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
