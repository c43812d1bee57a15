/*
 * Turns the bytes of a registry text file into lines, and lines into section keys, value names and
 * typed data. RegLineReader cuts the source into lines with their file offsets, ReadRegSection and
 * ReadRegValueLine split a line, and TakeRegData decodes what follows the "=". The Take functions
 * eat from the front of a view, so where one stops the next goes on. Those views point into the
 * text the reader holds, so what is needed of a line must be used or copied before the next one is
 * read.
 */
#include "RegSyntax.h"

#include "Ascii.h"
#include "Cp1252.h"

#include <algorithm>
#include <cstring>

namespace {

bool IsSpace(char c) {
    return c == ' ' || c == '\t';
}

// Wine writes every character beyond ASCII as its Unicode code: to Windows-1252, as the
// Windows ANSI API would return it.
void PutCodePoint(std::string& out, unsigned cp) {
    out.push_back(ToCp1252(cp).value_or('?'));
}

// "(N)" with N hexadecimal, or nothing: the type given by a str/hex prefix.
std::optional<uint32_t> TakeTypeSuffix(std::string_view& s, uint32_t plain) {
    // Without a parenthesis the prefix's own default holds: "hex:" gives `plain`, "hex(7):" gives
    // 7.
    if (s.empty() || s.front() != '(')
        return plain;
    s.remove_prefix(1);
    uint32_t type = 0;
    int n = 0;
    // Eight digits just fill 32 bits, so the sum cannot overflow; a ninth is left over and fails
    // the test for ")".
    for (; n < 8 && !s.empty() && HexDigitValue(s.front()) >= 0; ++n, s.remove_prefix(1))
        type = type * 16 + static_cast<uint32_t>(HexDigitValue(s.front()));
    if (n == 0 || s.empty() || s.front() != ')')
        return std::nullopt;
    s.remove_prefix(1);
    return type;
}

// UTF-16LE as Wine stores texts -> 8-bit text; a surrogate pair is one character.
std::string NarrowUtf16(std::string_view bytes) {
    std::string out;
    // An odd byte at the end makes no unit and is dropped.
    for (size_t i = 0; i + 1 < bytes.size(); i += 2) {
        const unsigned unit =
            static_cast<unsigned char>(bytes[i]) | (static_cast<unsigned char>(bytes[i + 1]) << 8);
        // The low half is skipped and the high half alone passed on, so D83D DE00 gives one output
        // byte, not two.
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

// Comma-separated bytes; a "\" ending a line continues the list on the next line.
std::optional<std::string>
TakeHexList(std::string_view s, const std::function<bool(std::string_view&)>& nextLine, bool keep) {
    std::string out;
    bool needByte = false; // after a comma
    for (;;) {
        s = RegTrimLeft(s);
        // The line comes right-trimmed, so a continuing backslash is the last thing in it. Nothing
        // of the old line is needed when nextLine() replaces `s`.
        if (s == "\\") {
            if (!nextLine(s))
                return needByte ? std::nullopt : std::optional(out);
            continue;
        }
        // An empty list is valid and gives no bytes, but "01," still owes a byte and is malformed.
        if (s.empty())
            return needByte ? std::nullopt : std::optional(out);
        int value = 0;
        int n = 0;
        for (; n < 2 && !s.empty() && HexDigitValue(s.front()) >= 0; ++n, s.remove_prefix(1))
            value = value * 16 + HexDigitValue(s.front());
        // One digit is enough for a byte. Of "123" the loop takes 12, and the "3" left is neither
        // a comma nor a backslash, so the list is refused below.
        if (n == 0)
            return std::nullopt;
        if (keep)
            out.push_back(static_cast<char>(value));
        s = RegTrimLeft(s);
        needByte = !s.empty() && s.front() == ',';
        if (needByte)
            s.remove_prefix(1);
        else if (!s.empty() && s != "\\")
            return std::nullopt;
    }
}

} // namespace

size_t RegTextSource::Read(char* to, size_t size) {
    const size_t n = std::min(size, m_text.size() - m_at);
    std::memcpy(to, m_text.data() + m_at, n);
    m_at += n;
    return n;
}

bool RegTextSource::Rewind() {
    m_at = 0;
    return true;
}

bool RegLineReader::Fill() {
    // Called once the buffer is used up: the base grows by the old size as m_at falls to 0, so
    // Offset() stays the same across the refill.
    m_base += m_size;
    m_at = 0;
    m_size = m_in.Read(m_buffer, sizeof m_buffer);
    return m_size > 0;
}

bool RegLineReader::Next(RegLine& line) {
    // The repeated line's content is still valid because m_held has not been touched since.
    // Offset() does not go back with it.
    if (m_again) {
        m_again = false;
        line = m_line;
        return true;
    }
    m_held.clear();
    RegLine found;
    found.start = Offset();
    uint64_t length = 0; // of the line without "\n", all of it, held or not
    char last = 0;       // its last byte
    for (;;) {
        if (m_at == m_size && !Fill()) {
            // A file that ends in a line end gives no extra empty line after it.
            if (length == 0)
                return false;
            found.end = found.next = Offset();
            break;
        }
        const char* from = m_buffer + m_at;
        const auto* newline = static_cast<const char*>(std::memchr(from, '\n', m_size - m_at));
        const size_t take = newline ? static_cast<size_t>(newline - from) : m_size - m_at;
        // Kept apart from m_held, since the CR of a "\r\n" may be the last byte of the previous
        // buffer or lie beyond the held part.
        if (take > 0)
            last = from[take - 1];
        // Once the held part is full, the rest of the line is still read and counted, so the
        // offsets stay right. A line of exactly kRegHeldLine bytes is not cut.
        const size_t room = kRegHeldLine - m_held.size();
        m_held.append(from, std::min(take, room));
        found.cut = found.cut || take > room;
        length += take;
        m_at += take;
        if (newline) {
            const bool crlf = length > 0 && last == '\r';
            // m_at is on the "\n" here. For "ab\r\n" at offset 0, Offset() is 3, so `end` is 2 and
            // `next` becomes 4.
            found.end = Offset() - (crlf ? 1 : 0);
            found.eol = crlf ? "\r\n" : "\n";
            ++m_at;
            found.next = Offset();
            break;
        }
    }
    found.content = RegTrimRight(m_held);
    m_line = found;
    line = found;
    return true;
}

void RegLineReader::Unread() {
    m_again = true;
}

std::string_view RegTrimLeft(std::string_view s) {
    while (!s.empty() && IsSpace(s.front()))
        s.remove_prefix(1);
    return s;
}

std::string_view RegTrimRight(std::string_view s) {
    while (!s.empty() && (IsSpace(s.back()) || s.back() == '\r'))
        s.remove_suffix(1);
    return s;
}

std::string RegLowerAscii(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        c = AsciiLower(c);
    return out;
}

std::string RegKeyName(std::string_view path) {
    while (!path.empty() && path.front() == '\\')
        path.remove_prefix(1);
    // Backslashes inside the path stay as they are, doubled ones too.
    while (!path.empty() && path.back() == '\\')
        path.remove_suffix(1);
    return RegLowerAscii(path);
}

namespace {

// clang-format off
// The escapes that stand for one control character.
constexpr struct {
    char escape;
    char character;
} kControlEscapes[] = {
    {'n', '\n'}, {'r', '\r'}, {'t', '\t'}, {'a', '\a'},
    {'b', '\b'}, {'e', '\x1b'}, {'f', '\f'}, {'v', '\v'},
};
// clang-format on

// After "\x": up to four hexadecimal digits; none stands for the "x" itself.
void TakeHexEscape(std::string_view& s, std::string& out) {
    // The digits are taken greedily: "\x41" before a space is "A", but "\x4142" is the one
    // character U+4142.
    unsigned cp = 0;
    int n = 0;
    for (; n < 4 && !s.empty() && HexDigitValue(s.front()) >= 0; ++n, s.remove_prefix(1))
        cp = cp * 16 + static_cast<unsigned>(HexDigitValue(s.front()));
    if (n == 0)
        out.push_back('x');
    else
        PutCodePoint(out, cp);
}

// After "\" and the first octal digit `first`: up to two more.
void TakeOctalEscape(char first, std::string_view& s, std::string& out) {
    // "\101" gives 1, 8, then 65, the letter "A". Three digits can reach 511, more than a byte, so
    // the result is converted as a code point.
    unsigned cp = static_cast<unsigned>(first - '0');
    for (int n = 1; n < 3 && !s.empty() && s.front() >= '0' && s.front() <= '7';
         ++n, s.remove_prefix(1))
        cp = cp * 8 + static_cast<unsigned>(s.front() - '0');
    PutCodePoint(out, cp);
}

// The escape after a backslash; any other character stands for itself.
void TakeEscape(char e, std::string_view& s, std::string& out) {
    for (const auto& control : kControlEscapes) {
        if (control.escape == e) {
            out.push_back(control.character);
            return;
        }
    }
    if (e == 'x')
        TakeHexEscape(s, out);
    else if (e >= '0' && e <= '7')
        TakeOctalEscape(e, s, out);
    else
        out.push_back(e);
}

} // namespace

// Reads up to and past the unescaped `end`; false when the line ends first.
std::optional<std::string> TakeRegQuoted(std::string_view& s, char end) {
    std::string out;
    // Characters outside escapes are copied byte for byte, without conversion. On failure `s` has
    // been used up as well.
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
        TakeEscape(e, s, out);
    }
    return std::nullopt;
}

RegSectionLine ReadRegSection(std::string_view line) {
    std::string_view s = RegTrimLeft(line);
    if (!s.starts_with('['))
        return {};
    s.remove_prefix(1);
    // What follows the "]", such as the time stamp, is not looked at. A header without its "]"
    // still counts as a section, so that RegKeyEdit's scan leaves the previous key there.
    return {true, TakeRegQuoted(s, ']')};
}

std::optional<RegValueLine> ReadRegValueLine(std::string_view line) {
    std::string_view s = RegTrimLeft(line);
    RegValueLine value;
    // "@" leaves the name empty, so it reads the same as a value named "".
    if (s.starts_with('@')) {
        s.remove_prefix(1);
    } else if (s.starts_with('"')) {
        s.remove_prefix(1);
        auto quoted = TakeRegQuoted(s, '"');
        if (!quoted)
            return std::nullopt;
        value.name = std::move(*quoted);
    } else {
        return std::nullopt;
    }
    s = RegTrimLeft(s);
    if (!s.starts_with('='))
        return std::nullopt;
    s.remove_prefix(1);
    // This must stay a view into `line`: the editor subtracts the line's first address from it to
    // find the data's offset in the file.
    value.data = RegTrimLeft(s);
    return value;
}

std::optional<RegValue> TakeRegValueData(std::string_view data, RegLineReader& lines, RegLine& last,
                                         bool keep) {
    return TakeRegData(
        data,
        [&](std::string_view& next) {
            RegLine line;
            if (!lines.Next(line))
                return false;
            // Part of a list would pass for the whole, so a cut line ends the value and is handed
            // back.
            if (line.cut) {
                lines.Unread();
                return false;
            }
            // Set for lines really taken, also when the data later proves malformed; the editor
            // replaces everything up to the end of `last`.
            last = line;
            next = line.content;
            return true;
        },
        keep);
}

std::optional<RegValue>
TakeRegData(std::string_view s, const std::function<bool(std::string_view&)>& nextLine, bool keep) {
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
        auto text = TakeRegQuoted(s, '"');
        // Only blanks may follow the closing quote.
        if (!text || !RegTrimLeft(s).empty())
            return std::nullopt;
        // The terminating NUL is part of the data, so "ab" gives three bytes.
        if (keep) {
            value.data = std::move(*text);
            value.data.push_back('\0');
        }
        return value;
    }
    if (s.starts_with("dword:")) {
        s.remove_prefix(6);
        uint32_t dword = 0;
        int n = 0;
        for (; n < 8 && !s.empty() && HexDigitValue(s.front()) >= 0; ++n, s.remove_prefix(1))
            dword = dword * 16 + static_cast<uint32_t>(HexDigitValue(s.front()));
        if (n == 0 || !RegTrimLeft(s).empty())
            return std::nullopt;
        value.type = kRegDword;
        // Lowest byte first: "dword:0000000a" gives 0A 00 00 00. These four bytes are filled in
        // even when `keep` is false.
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
        auto bytes = TakeHexList(s, nextLine, keep);
        if (!bytes)
            return std::nullopt;
        value.type = *type;
        // Text types are listed as UTF-16LE, so 41,00,00,00 becomes "A" and a NUL; no NUL is added
        // beyond those in the list. Other types keep their bytes unchanged.
        const bool isText =
            value.type == kRegSz || value.type == kRegExpandSz || value.type == kRegMultiSz;
        value.data = isText ? NarrowUtf16(*bytes) : std::move(*bytes);
        return value;
    }
    return std::nullopt;
}
