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

// One reading of the file after its header line: the key's values to replace, and where the
// values it lacks go (after the key's last section's last line, or a new section at the end).
class RegKeyEdit::Scan {
public:
    Scan(std::string_view key, const std::vector<RegTextValue>& values, std::string_view headerEol)
        : m_key(key), m_values(values), m_wanted(RegKeyName(key)),
          m_headerEol(headerEol.empty() ? "\n" : headerEol), m_sectionEol(m_headerEol),
          m_endsWithLineEnd(!headerEol.empty()), m_found(values.size(), false) {
        for (const RegTextValue& value : values)
            m_names.push_back(RegLowerAscii(value.name));
    }

    // A line and, for a value whose hex list goes on, the lines it takes.
    void Take(RegLine& line, RegLineReader& lines) {
        m_endsWithLineEnd = !line.eol.empty();
        if (line.content.empty())
            return;
        if (const RegSectionLine section = ReadRegSection(line.content); section.isSection) {
            EnterSection(section, line);
            return;
        }
        if (m_inWanted && !RegTrimLeft(line.content).empty())
            m_lastSectionLine = After{line.next, std::string(line.eol)};
        if (!m_inSection || line.cut)
            return;
        if (const auto value = ReadRegValueLine(line.content))
            Value(*value, line, lines);
    }

    // The replacements and the additions, in order; `tail` gets a new section if one is needed.
    std::vector<Splice> Finish(std::string& tail, int64_t unixTime) {
        if (m_lastSectionLine)
            AddToSection();
        else
            tail = (m_endsWithLineEnd ? "" : m_headerEol) + m_headerEol +
                   Section(m_key, m_values, unixTime, m_headerEol);
        // Splices never overlap; at one position a replacement comes before an addition.
        std::stable_sort(m_splices.begin(), m_splices.end(), [](const Splice& a, const Splice& b) {
            return a.pos < b.pos || (a.pos == b.pos && a.length > b.length);
        });
        return std::move(m_splices);
    }

private:
    struct After {
        uint64_t at = 0; // after the line's own end
        std::string eol;
    };

    void EnterSection(const RegSectionLine& section, const RegLine& line) {
        m_inSection = section.key.has_value();
        m_inWanted = m_inSection && RegKeyName(*section.key) == m_wanted;
        if (!m_inWanted)
            return;
        m_lastSectionLine = After{line.next, std::string(line.eol)};
        if (!line.eol.empty())
            m_sectionEol = line.eol;
    }

    void Value(const RegValueLine& value, const RegLine& line, RegLineReader& lines) {
        const uint64_t dataStart =
            line.start + static_cast<uint64_t>(value.data.data() - line.content.data());
        // The lines the reader takes into this value: its own and those its hex list goes on to.
        RegLine last = line;
        (void)TakeRegValueData(value.data, lines, last, false);
        m_endsWithLineEnd = !last.eol.empty();
        if (!m_inWanted)
            return;
        m_lastSectionLine = After{last.next, std::string(last.eol)};
        const std::string name = RegLowerAscii(value.name);
        for (size_t v = 0; v < m_values.size(); ++v) {
            if (m_names[v] != name)
                continue;
            m_found[v] = true;
            m_splices.push_back({dataStart, last.end - dataStart, Quoted(m_values[v].text)});
        }
    }

    // After the last line's own end, in its line end; at the end of a file without a final line
    // end, each added line starts with one instead.
    void AddToSection() {
        const bool atEnd = m_lastSectionLine->eol.empty();
        const std::string eol = atEnd ? m_sectionEol : m_lastSectionLine->eol;
        std::string added;
        for (size_t v = 0; v < m_values.size(); ++v) {
            if (!m_found[v])
                added += atEnd ? eol + ValueLine(m_values[v]) : ValueLine(m_values[v]) + eol;
        }
        if (!added.empty())
            m_splices.push_back({m_lastSectionLine->at, 0, std::move(added)});
    }

    std::string_view m_key;
    const std::vector<RegTextValue>& m_values;
    const std::string m_wanted;
    std::vector<std::string> m_names; // the values' names, lower case
    const std::string m_headerEol;
    std::string m_sectionEol;
    bool m_endsWithLineEnd;
    std::vector<bool> m_found;
    bool m_inSection = false;               // inside a well-formed section header
    bool m_inWanted = false;                // ... of the key being edited
    std::optional<After> m_lastSectionLine; // the key's last section's last non-blank line
    std::vector<Splice> m_splices;
};

RegKeyEdit::RegKeyEdit(RegByteSource& in, std::string_view key,
                       const std::vector<RegTextValue>& values, int64_t unixTime) {
    RegLineReader lines(in);
    RegLine line;
    if (!lines.Next(line) || line.cut || line.content != kRegHeader) {
        m_status = lines.Failed() ? Status::ReadFailed : Status::NotRegistryFile;
        return;
    }
    Scan scan(key, values, line.eol);
    while (lines.Next(line))
        scan.Take(line, lines);
    if (lines.Failed()) {
        m_status = Status::ReadFailed;
        return;
    }
    m_size = lines.Offset();
    m_splices = scan.Finish(m_tail, unixTime);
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
