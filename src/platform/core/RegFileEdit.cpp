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

RegKeyEdit::RegKeyEdit(RegByteSource& in, std::string_view key,
                       const std::vector<RegTextValue>& values, int64_t unixTime) {
    RegLineReader lines(in);
    RegLine line;
    if (!lines.Next(line) || line.cut || line.content != kRegHeader) {
        m_status = lines.Failed() ? Status::ReadFailed : Status::NotRegistryFile;
        return;
    }
    const std::string headerEol(line.eol.empty() ? "\n" : line.eol);
    bool endsWithLineEnd = !line.eol.empty();

    const std::string wanted = RegKeyName(key);
    std::vector<std::string> names;
    for (const RegTextValue& value : values)
        names.push_back(RegLowerAscii(value.name));
    std::vector<bool> found(values.size(), false);

    struct After {
        uint64_t at = 0; // after the line's own end
        std::string eol;
    };
    bool inSection = false;               // inside a well-formed section header
    bool inWanted = false;                // ... of the key being edited
    std::optional<After> lastSectionLine; // the key's last section's last non-blank line
    std::string sectionEol = headerEol;

    while (lines.Next(line)) {
        endsWithLineEnd = !line.eol.empty();
        if (line.content.empty())
            continue;
        if (const RegSectionLine section = ReadRegSection(line.content); section.isSection) {
            inSection = section.key.has_value();
            inWanted = inSection && RegKeyName(*section.key) == wanted;
            if (inWanted) {
                lastSectionLine = After{line.next, std::string(line.eol)};
                if (!line.eol.empty())
                    sectionEol = line.eol;
            }
            continue;
        }
        if (inWanted && !RegTrimLeft(line.content).empty())
            lastSectionLine = After{line.next, std::string(line.eol)};
        if (!inSection || line.cut)
            continue;
        const auto value = ReadRegValueLine(line.content);
        if (!value)
            continue;
        const uint64_t dataStart =
            line.start + static_cast<uint64_t>(value->data.data() - line.content.data());
        // The lines the reader takes into this value: its own and those its hex list goes on to.
        RegLine last = line;
        (void)TakeRegValueData(value->data, lines, last, false);
        endsWithLineEnd = !last.eol.empty();
        if (!inWanted)
            continue;
        lastSectionLine = After{last.next, std::string(last.eol)};
        const std::string name = RegLowerAscii(value->name);
        for (size_t v = 0; v < values.size(); ++v) {
            if (names[v] != name)
                continue;
            found[v] = true;
            m_splices.push_back({dataStart, last.end - dataStart, Quoted(values[v].text)});
        }
    }
    if (lines.Failed()) {
        m_status = Status::ReadFailed;
        return;
    }
    m_size = lines.Offset();

    if (lastSectionLine) {
        // After that line's own end, in its line end; at the end of a file without a final line
        // end, each added line starts with one instead.
        const std::string eol = lastSectionLine->eol.empty() ? sectionEol : lastSectionLine->eol;
        std::string added;
        for (size_t v = 0; v < values.size(); ++v) {
            if (found[v])
                continue;
            added += lastSectionLine->eol.empty() ? eol + ValueLine(values[v])
                                                  : ValueLine(values[v]) + eol;
        }
        if (!added.empty())
            m_splices.push_back({lastSectionLine->at, 0, std::move(added)});
    } else {
        if (!endsWithLineEnd)
            m_tail += headerEol;
        m_tail += headerEol + Section(key, values, unixTime, headerEol);
    }
    // Splices never overlap; at one position a replacement comes before an addition.
    std::stable_sort(m_splices.begin(), m_splices.end(), [](const Splice& a, const Splice& b) {
        return a.pos < b.pos || (a.pos == b.pos && a.length > b.length);
    });
    m_status = Status::Ready;
}

bool RegKeyEdit::Write(RegByteSource& in, const std::function<void(std::string_view)>& out) const {
    if (m_status != Status::Ready || !in.Rewind())
        return false;
    char buffer[65536];
    uint64_t at = 0;
    // The bytes up to `until`, written or passed over.
    const auto take = [&](uint64_t until, bool write) {
        while (at < until) {
            const size_t n =
                in.Read(buffer, static_cast<size_t>(std::min<uint64_t>(sizeof buffer, until - at)));
            if (n == 0)
                return false;
            if (write)
                out(std::string_view(buffer, n));
            at += n;
        }
        return true;
    };
    for (const Splice& splice : m_splices) {
        if (!take(splice.pos, true))
            return false;
        out(splice.text);
        if (!take(splice.pos + splice.length, false))
            return false;
    }
    // A file longer or shorter than at the first reading changed in between.
    if (!take(m_size, true) || in.Read(buffer, 1) != 0 || in.Failed())
        return false;
    out(m_tail);
    return true;
}

std::optional<std::string> EditRegKey(std::string_view file, std::string_view key,
                                      const std::vector<RegTextValue>& values, int64_t unixTime) {
    RegTextSource in(file);
    const RegKeyEdit edit(in, key, values, unixTime);
    std::string out;
    out.reserve(file.size() + 64 * values.size());
    if (!edit.Write(in, [&out](std::string_view bytes) { out.append(bytes); }))
        return std::nullopt;
    return out;
}
