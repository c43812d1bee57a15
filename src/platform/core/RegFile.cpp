#include "RegFile.h"

#include "Cp1252.h"

#include <cstdio>
#include <cstring>
#include <optional>

namespace {
constexpr std::string_view kHeader = "WINE REGISTRY Version 2";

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

std::string LowerAscii(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        c = Lower(c);
    return out;
}

std::string NormaliseKey(std::string_view path) {
    while (!path.empty() && path.front() == '\\')
        path.remove_prefix(1);
    while (!path.empty() && path.back() == '\\')
        path.remove_suffix(1);
    return LowerAscii(path);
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

// Wine writes every character beyond ASCII as its Unicode code: to Windows-1252, as the
// Windows ANSI API would return it.
void PutCodePoint(std::string& out, unsigned cp) {
    out.push_back(ToCp1252(cp).value_or('?'));
}

// Reads up to and past the unescaped `end`; false when the line ends first.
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
        switch (e) {
        case 'n':
            out.push_back('\n');
            break;
        case 'r':
            out.push_back('\r');
            break;
        case 't':
            out.push_back('\t');
            break;
        case 'a':
            out.push_back('\a');
            break;
        case 'b':
            out.push_back('\b');
            break;
        case 'e':
            out.push_back('\x1b');
            break;
        case 'f':
            out.push_back('\f');
            break;
        case 'v':
            out.push_back('\v');
            break;
        case 'x': {
            unsigned cp = 0;
            int n = 0;
            for (; n < 4 && !s.empty() && HexDigit(s.front()) >= 0; ++n, s.remove_prefix(1))
                cp = cp * 16 + static_cast<unsigned>(HexDigit(s.front()));
            if (n == 0)
                out.push_back('x');
            else
                PutCodePoint(out, cp);
            break;
        }
        default:
            if (e >= '0' && e <= '7') {
                unsigned cp = static_cast<unsigned>(e - '0');
                for (int n = 1; n < 3 && !s.empty() && s.front() >= '0' && s.front() <= '7';
                     ++n, s.remove_prefix(1))
                    cp = cp * 8 + static_cast<unsigned>(s.front() - '0');
                PutCodePoint(out, cp);
            } else {
                out.push_back(e);
            }
        }
    }
    return std::nullopt;
}

// "(N)" with N hexadecimal, or nothing: the type given by a str/hex prefix.
std::optional<uint32_t> TakeTypeSuffix(std::string_view& s, uint32_t plain) {
    if (s.empty() || s.front() != '(')
        return plain;
    s.remove_prefix(1);
    uint32_t type = 0;
    int n = 0;
    for (; n < 8 && !s.empty() && HexDigit(s.front()) >= 0; ++n, s.remove_prefix(1))
        type = type * 16 + static_cast<uint32_t>(HexDigit(s.front()));
    if (n == 0 || s.empty() || s.front() != ')')
        return std::nullopt;
    s.remove_prefix(1);
    return type;
}

// UTF-16LE as Wine stores texts -> 8-bit text; a surrogate pair is one character.
std::string NarrowUtf16(std::string_view bytes) {
    std::string out;
    for (size_t i = 0; i + 1 < bytes.size(); i += 2) {
        const unsigned unit =
            static_cast<unsigned char>(bytes[i]) | (static_cast<unsigned char>(bytes[i + 1]) << 8);
        if (unit >= 0xD800 && unit <= 0xDBFF && i + 3 < bytes.size()) {
            const unsigned next = static_cast<unsigned char>(bytes[i + 2]) |
                                  (static_cast<unsigned char>(bytes[i + 3]) << 8);
            if (next >= 0xDC00 && next <= 0xDFFF)
                i += 2;
        }
        PutCodePoint(out, unit);
    }
    return out;
}

} // namespace

// One line at a time, without its line end; a line is held only until the next is asked for.
class RegFile::Lines {
public:
    virtual ~Lines() = default;
    virtual bool Next(std::string_view& line) = 0;
    virtual bool Failed() const { return false; }
};

namespace {

class TextLines : public RegFile::Lines {
public:
    explicit TextLines(std::string_view text) : m_text(text) {}
    bool Next(std::string_view& line) override {
        if (m_at >= m_text.size())
            return false;
        size_t end = m_text.find('\n', m_at);
        if (end == std::string_view::npos)
            end = m_text.size();
        line = TrimRight(m_text.substr(m_at, end - m_at));
        m_at = end + 1;
        return true;
    }

private:
    std::string_view m_text;
    size_t m_at = 0;
};

class FileLines : public RegFile::Lines {
public:
    explicit FileLines(std::FILE* in) : m_in(in) {}
    bool Next(std::string_view& line) override {
        m_line.clear();
        bool any = false;
        for (;;) {
            if (m_at == m_size && !Fill())
                break;
            any = true;
            const char* from = m_buffer + m_at;
            const auto* end = static_cast<const char*>(std::memchr(from, '\n', m_size - m_at));
            if (end) {
                m_line.append(from, static_cast<size_t>(end - from));
                m_at += static_cast<size_t>(end - from) + 1;
                break;
            }
            m_line.append(from, m_size - m_at);
            m_at = m_size;
        }
        line = TrimRight(m_line);
        return any;
    }
    bool Failed() const override { return m_failed; }

private:
    bool Fill() {
        m_at = 0;
        m_size = m_failed ? 0 : std::fread(m_buffer, 1, sizeof m_buffer, m_in);
        m_failed = m_failed || std::ferror(m_in) != 0;
        return m_size > 0;
    }

    std::FILE* m_in;
    char m_buffer[65536];
    size_t m_at = 0;
    size_t m_size = 0;
    bool m_failed = false;
    std::string m_line;
};

// Comma-separated bytes; a "\" ending a line continues the list on the next line.
std::optional<std::string> TakeHexList(std::string_view s, RegFile::Lines& lines) {
    std::string out;
    bool needByte = false; // after a comma
    for (;;) {
        s = TrimLeft(s);
        if (s == "\\") {
            if (!lines.Next(s))
                return needByte ? std::nullopt : std::optional(out);
            continue;
        }
        if (s.empty())
            return needByte ? std::nullopt : std::optional(out);
        int value = 0;
        int n = 0;
        for (; n < 2 && !s.empty() && HexDigit(s.front()) >= 0; ++n, s.remove_prefix(1))
            value = value * 16 + HexDigit(s.front());
        if (n == 0)
            return std::nullopt;
        out.push_back(static_cast<char>(value));
        s = TrimLeft(s);
        needByte = !s.empty() && s.front() == ',';
        if (needByte)
            s.remove_prefix(1);
        else if (!s.empty() && s != "\\")
            return std::nullopt;
    }
}

std::optional<RegValue> TakeData(std::string_view s, RegFile::Lines& lines) {
    RegValue value;
    if (s.starts_with('"') || s.starts_with("str")) {
        value.type = kRegSz;
        if (s.starts_with("str")) {
            s.remove_prefix(3);
            const auto type = TakeTypeSuffix(s, kRegSz);
            if (!type || !s.starts_with(':'))
                return std::nullopt;
            value.type = *type;
            s.remove_prefix(1);
        }
        if (!s.starts_with('"'))
            return std::nullopt;
        s.remove_prefix(1);
        auto text = TakeQuoted(s, '"');
        if (!text || !TrimLeft(s).empty())
            return std::nullopt;
        value.data = std::move(*text);
        value.data.push_back('\0');
        return value;
    }
    if (s.starts_with("dword:")) {
        s.remove_prefix(6);
        uint32_t dword = 0;
        int n = 0;
        for (; n < 8 && !s.empty() && HexDigit(s.front()) >= 0; ++n, s.remove_prefix(1))
            dword = dword * 16 + static_cast<uint32_t>(HexDigit(s.front()));
        if (n == 0 || !TrimLeft(s).empty())
            return std::nullopt;
        value.type = kRegDword;
        for (int i = 0; i < 4; ++i)
            value.data.push_back(static_cast<char>((dword >> (8 * i)) & 0xFF));
        return value;
    }
    if (s.starts_with("hex")) {
        s.remove_prefix(3);
        const auto type = TakeTypeSuffix(s, kRegBinary);
        if (!type || !s.starts_with(':'))
            return std::nullopt;
        s.remove_prefix(1);
        auto bytes = TakeHexList(s, lines);
        if (!bytes)
            return std::nullopt;
        value.type = *type;
        const bool isText =
            value.type == kRegSz || value.type == kRegExpandSz || value.type == kRegMultiSz;
        value.data = isText ? NarrowUtf16(*bytes) : std::move(*bytes);
        return value;
    }
    return std::nullopt;
}
} // namespace

RegFile::Values* RegFile::AddKey(std::string_view keyPath) {
    std::string key = NormaliseKey(keyPath);
    if (m_only) {
        // Loaded for one key: only it and its values are kept; a subkey shows that it exists.
        if (key == *m_only || (key.starts_with(*m_only + "\\") && !m_only->empty()) ||
            m_only->empty())
            m_keys.try_emplace(*m_only);
        return key == *m_only ? &m_keys[key] : nullptr;
    }
    for (size_t pos = key.find('\\'); pos != std::string::npos; pos = key.find('\\', pos + 1))
        m_keys.try_emplace(key.substr(0, pos));
    m_keys.try_emplace("");
    return &m_keys[key];
}

RegFile RegFile::Parse(std::string_view text) {
    TextLines lines(text);
    return Read(lines, std::nullopt);
}

RegFile RegFile::Read(Lines& lines, std::optional<std::string_view> onlyKey) {
    RegFile file;
    if (onlyKey)
        file.m_only = NormaliseKey(*onlyKey);
    std::string_view header;
    if (!lines.Next(header) || header != kHeader)
        return file;

    Values* current = nullptr;
    std::string_view s;
    while (lines.Next(s)) {
        s = TrimLeft(s);
        if (s.starts_with('[')) {
            s.remove_prefix(1);
            const auto path = TakeQuoted(s, ']');
            current = path ? file.AddKey(*path) : nullptr;
            continue;
        }
        if (!current || !(s.starts_with('"') || s.starts_with('@')))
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
        if (auto value = TakeData(TrimLeft(s), lines))
            (*current)[LowerAscii(name)] = std::move(*value);
    }
    return lines.Failed() ? RegFile{} : file;
}

RegFile RegFile::Load(const std::string& path, std::optional<std::string_view> onlyKey) {
    std::FILE* in = OpenRegularFile(path);
    if (!in)
        return {};
    FileLines lines(in);
    RegFile file = Read(lines, onlyKey);
    std::fclose(in);
    return file;
}

bool RegFile::KeyExists(std::string_view keyPath) const {
    return m_keys.contains(NormaliseKey(keyPath));
}

const RegValue* RegFile::FindValue(std::string_view keyPath, std::string_view name) const {
    const auto key = m_keys.find(NormaliseKey(keyPath));
    if (key == m_keys.end())
        return nullptr;
    const auto value = key->second.find(LowerAscii(name));
    return value == key->second.end() ? nullptr : &value->second;
}
