// The user.reg editor, two ways from one input:
//   1. the input itself as a file (after the header line, or without it): the edit ends without a
//      fault, refuses only a file without the header, reads back exactly the values written, and
//      a second edit with the same values changes nothing;
//   2. a file made from the input of other keys (values of every form, hex lists continued over
//      lines, comments, blank lines, CRLF and LF, odd spacing) with sections of the settings key
//      among them: after the edit every byte outside those sections is as it was, inside them
//      every line but the edited values' is kept in order, and the reader reads the values back.

#include "Cp1252.h"
#include "RegFile.h"
#include "RegFileEdit.h"

#include <fuzzer/FuzzedDataProvider.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

constexpr const char* kKey = "Software\\Rd Instruments\\WinRiver\\Settings";
const char* const kNames[] = {"ADCP COM Port", "ADCP Baud Rate", "Use Software Break",
                              "Current Output Directory"};

[[noreturn]] void Fail(const char* what, const std::string& before, const std::string& after) {
    std::fprintf(stderr, "edit wrong: %s\n--- before ---\n%s\n--- after ---\n%s\n", what,
                 before.c_str(), after.c_str());
    std::abort();
}

std::string Respelled(std::string s, FuzzedDataProvider& in) {
    for (char& c : s)
        if (in.ConsumeBool() && ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')))
            c = static_cast<char>(c ^ 0x20);
    return s;
}

// A text of ASCII (controls included) and letters beyond it, in UTF-8: the editor escapes what
// needs it, and the reader gives the program's Windows-1252.
std::string Text(FuzzedDataProvider& in) {
    static const char* const kBeyond[] = {"\xc3\xa9", "\xe2\x82\xac", "\xc5\x92", "\xc3\xbf",
                                          "\xc2\xa0"};
    std::string s;
    const std::string raw = in.ConsumeRandomLengthString(12);
    for (char c : raw) {
        const auto b = static_cast<unsigned char>(c);
        if (b >= 0xF0)
            s += kBeyond[b % 5];
        else
            s.push_back(static_cast<char>(1 + b % 127));
    }
    return s;
}

std::vector<RegTextValue> Values(FuzzedDataProvider& in) {
    std::vector<RegTextValue> values;
    for (const char* name : kNames)
        if (in.ConsumeBool())
            values.push_back({name, Text(in)});
    if (values.empty())
        values.push_back({kNames[0], Text(in)});
    return values;
}

void CheckReadBack(const std::string& before, const std::string& out,
                   const std::vector<RegTextValue>& values) {
    const RegFile reg = RegFile::Parse(out);
    for (const RegTextValue& v : values) {
        const RegValue* found = reg.FindValue(kKey, v.name);
        if (!found || found->type != kRegSz || found->data != Utf8ToCp1252(v.text) + '\0')
            Fail("a value does not read back", before, out);
    }
    if (EditRegKey(out, kKey, values, 1700000000) != out)
        Fail("a second edit changed the file", before, out);
}

std::string Eol(FuzzedDataProvider& in) {
    return in.ConsumeBool() ? "\r\n" : "\n";
}

std::string Spaces(FuzzedDataProvider& in) {
    return std::string(in.ConsumeIntegralInRange<size_t>(0, 2), in.ConsumeBool() ? ' ' : '\t');
}

// Printable text without quotes or backslashes, so that a quoted value ends where it should.
std::string Plain(FuzzedDataProvider& in) {
    std::string s = in.ConsumeRandomLengthString(8);
    for (char& c : s)
        c = static_cast<char>(' ' + static_cast<unsigned char>(c) % 94);
    for (char& c : s)
        if (c == '"' || c == '\\')
            c = '_';
    return s;
}

// The data of a value, whole: each piece is a line of its own (a hex list continued over lines).
std::vector<std::string> Data(FuzzedDataProvider& in) {
    switch (in.ConsumeIntegralInRange<int>(0, 3)) {
    case 0:
        return {"\"" + Plain(in) + "\""};
    case 1:
        return {"dword:0000000" + std::to_string(in.ConsumeIntegralInRange<int>(0, 9))};
    case 2:
        return {"str(2):\"" + Plain(in) + "\""};
    default: {
        std::vector<std::string> lines{"hex:01"};
        const size_t more = in.ConsumeIntegralInRange<size_t>(0, 3);
        for (size_t i = 0; i < more; ++i) {
            lines.back() += ",\\";
            lines.push_back("  0" + std::to_string(i));
        }
        return lines;
    }
    }
}

struct Made {
    std::string file;
    std::vector<std::string> chunks;        // other keys' text, before, between and after
    std::vector<std::string> keptInSection; // per section: its lines but the edited values
    std::vector<std::string> headers;       // per section: its header line with its end
};

// A value line whose quoted name is one of the values edited.
bool IsEditedName(std::string_view line, const std::vector<RegTextValue>& values) {
    while (!line.empty() && (line.front() == ' ' || line.front() == '\t'))
        line.remove_prefix(1);
    for (const RegTextValue& value : values) {
        const std::string quoted = "\"" + value.name + "\"";
        if (line.size() < quoted.size())
            continue;
        bool same = true;
        for (size_t i = 0; i < quoted.size() && same; ++i)
            same = (line[i] | 0x20) == (quoted[i] | 0x20);
        if (same)
            return true;
    }
    return false;
}

Made MakeFile(FuzzedDataProvider& in, const std::vector<RegTextValue>& values) {
    Made m;
    const std::string eol = Eol(in);
    m.file = "WINE REGISTRY Version 2" + eol + ";; All keys relative to \\\\User" + eol + eol;
    std::string chunk;
    const size_t parts = in.ConsumeIntegralInRange<size_t>(1, 6);
    for (size_t p = 0; p < parts && in.remaining_bytes() > 0; ++p) {
        const bool ours = in.ConsumeIntegralInRange<int>(0, 2) == 0;
        std::string header =
            Spaces(in) + "[" +
            (ours ? Respelled("Software\\\\Rd Instruments\\\\WinRiver\\\\Settings", in)
                  : "Software\\\\Other" + std::to_string(p)) +
            "] " + std::to_string(p) + Eol(in);
        std::string section, kept;
        const size_t lines = in.ConsumeIntegralInRange<size_t>(0, 6);
        for (size_t l = 0; l < lines && in.remaining_bytes() > 0; ++l) {
            std::string text;
            bool edited = false;
            switch (in.ConsumeIntegralInRange<int>(0, 3)) {
            case 0:
                text = Spaces(in) + ";" + Plain(in) + Eol(in);
                break;
            case 1:
                text = Spaces(in) + Eol(in);
                break;
            default: {
                const bool known = in.ConsumeBool();
                const std::string name =
                    known ? Respelled(kNames[in.ConsumeIntegralInRange<size_t>(0, 3)], in)
                          : "Other " + Plain(in);
                edited = known && IsEditedName("\"" + name + "\"", values);
                const std::vector<std::string> data = Data(in);
                text = Spaces(in) + "\"" + name + "\"" + Spaces(in) + "=" + Spaces(in);
                for (const std::string& piece : data)
                    text += piece + Spaces(in) + Eol(in);
            }
            }
            section += text;
            if (!ours || !edited)
                kept += text;
        }
        if (ours) {
            m.chunks.push_back(chunk);
            chunk.clear();
            m.headers.push_back(header);
            m.keptInSection.push_back(kept);
            m.file += header + section;
        } else {
            chunk += header + section;
            m.file += header + section;
        }
    }
    m.chunks.push_back(chunk);
    return m;
}

std::vector<std::string> SplitKeepingEnds(std::string_view text) {
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < text.size()) {
        size_t nl = text.find('\n', start);
        nl = nl == std::string_view::npos ? text.size() : nl + 1;
        lines.emplace_back(text.substr(start, nl - start));
        start = nl;
    }
    return lines;
}

bool StartsSection(const std::string& line) {
    size_t i = 0;
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t'))
        ++i;
    return i < line.size() && line[i] == '[';
}

void CheckMadeFile(const Made& m, const std::string& out, const std::vector<RegTextValue>& values) {
    // Without a section of the key, the new one comes after the whole file.
    if (m.headers.empty()) {
        if (out.compare(0, m.file.size(), m.file) != 0)
            Fail("text before a new section changed", m.file, out);
        return;
    }
    const size_t firstHeader = m.file.find(m.headers[0]);
    const std::string lead = m.file.substr(0, firstHeader);
    if (out.compare(0, lead.size(), lead) != 0)
        Fail("the text before the key changed", m.file, out);
    size_t at = lead.size();
    for (size_t s = 0; s < m.headers.size(); ++s) {
        if (out.compare(at, m.headers[s].size(), m.headers[s]) != 0)
            Fail("a section header of the key changed", m.file, out);
        at += m.headers[s].size();
        std::string kept;
        const std::vector<std::string> rest = SplitKeepingEnds(std::string_view(out).substr(at));
        for (const std::string& line : rest) {
            if (StartsSection(line))
                break;
            at += line.size();
            if (!IsEditedName(line, values))
                kept += line;
        }
        if (kept != m.keptInSection[s])
            Fail("a line of the key other than an edited value changed", m.file, out);
        const std::string& chunk = m.chunks[s + 1];
        if (out.compare(at, chunk.size(), chunk) != 0)
            Fail("another key's text changed", m.file, out);
        at += chunk.size();
    }
    if (at != out.size())
        Fail("text added after the end", m.file, out);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzedDataProvider in(data, size);
    const std::vector<RegTextValue> values = Values(in);

    // 1. The rest of the input as the file, with or without the header line.
    const bool header = in.ConsumeBool();
    const std::string raw = in.ConsumeRandomLengthString(4096);
    const std::string file = (header ? "WINE REGISTRY Version 2\n" : "") + raw;
    const auto out = EditRegKey(file, kKey, values, 1700000000);
    std::string_view first = std::string_view(file).substr(0, file.find('\n'));
    while (!first.empty() && (first.back() == ' ' || first.back() == '\t' || first.back() == '\r'))
        first.remove_suffix(1);
    const bool readable = first == "WINE REGISTRY Version 2";
    if (out.has_value() != readable)
        Fail("refused a registry file, or took a file without the header", file, out.value_or(""));
    if (out)
        CheckReadBack(file, *out, values);

    // 2. A file of known parts.
    const Made made = MakeFile(in, values);
    const auto edited = EditRegKey(made.file, kKey, values, 1700000000);
    if (!edited)
        Fail("refused a registry file", made.file, "");
    CheckMadeFile(made, *edited, values);
    CheckReadBack(made.file, *edited, values);
    return 0;
}
