#pragma once
// The line syntax of Wine's registry text file (user.reg, system.reg), shared by its reader
// (RegFile) and its editor (RegFileEdit), so that both take every line the same way.
//   RegByteSource                the file's bytes, read in pieces and again from the start:
//                                RegTextSource (text in memory); a file on the host:
//                                RegFileSource (RegFileLoad.h)
//   RegLineReader(source)        one line at a time (RegLine), only that line held: memory stays
//                                the same whatever the file's size. A line longer than
//                                kRegHeldLine is held only that far and marked `cut`; it is read
//                                as malformed, except a section line whose key ends within it
//   RegTrimLeft / RegTrimRight   spaces and tabs off the left; spaces, tabs and CRs off the right
//   RegKeyName("\\A\\b\\")       "a\\b": outer backslashes gone, ASCII letters in lower case
//   RegLowerAscii(s)             ASCII letters in lower case (value names compare so)
//   TakeRegQuoted(s, end)        the text up to the unescaped `end`, escapes resolved (RegFile.h),
//                                `s` moved past it; nullopt when the line ends first
//   ReadRegSection(line)         "[a\\b] 1" -> section, key "a\b"; "[a" -> section, no key;
//                                anything else -> no section
//   ReadRegValueLine(line)       "\"n\" = data" or "@=data" -> the name ("" for @), the data
//                                left-trimmed; nullopt when the line is no value line
//   TakeRegData(data, nextLine)  the value of that data; a hex list whose line ends in "\" goes
//                                on with the line that nextLine() gives (false: no more lines);
//                                nullopt when the data is malformed. With keep false the lines
//                                are taken as well but no data is kept (a key not asked for)
//   TakeRegValueData(...)        the same over a RegLineReader: a hex list does not go on to a
//                                cut line, which stays for the caller to read

#include "RegValue.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

inline constexpr std::string_view kRegHeader = "WINE REGISTRY Version 2";
inline constexpr size_t kRegHeldLine = size_t{1} << 20;

class RegByteSource {
public:
    virtual ~RegByteSource() = default;
    virtual size_t Read(char* to, size_t size) = 0; // 0 at the end or on a failure
    virtual bool Failed() const { return false; }
    virtual int Error() const { return 0; } // errno of the failure
    virtual bool Rewind() = 0;              // back to the first byte; false when it cannot
};

class RegTextSource : public RegByteSource {
public:
    explicit RegTextSource(std::string_view text) : m_text(text) {}
    size_t Read(char* to, size_t size) override;
    bool Rewind() override;

private:
    std::string_view m_text;
    size_t m_at = 0;
};

struct RegLine {
    uint64_t start = 0;       // offset of its first byte
    uint64_t end = 0;         // offset of its line end ("\r\n", "\n") or of the end of the file
    uint64_t next = 0;        // offset after its line end
    std::string_view eol;     // "\r\n", "\n" or "" (the last line without one)
    std::string_view content; // without its line end, right-trimmed; valid until the next read
    bool cut = false;         // longer than kRegHeldLine: content holds its start only
};

class RegLineReader {
public:
    explicit RegLineReader(RegByteSource& in) : m_in(in) {}
    bool Next(RegLine& line); // false at the end of the bytes
    void Unread();            // the line just read comes again from the next Next()
    bool Failed() const { return m_in.Failed(); }
    uint64_t Offset() const { return m_base + m_at; } // bytes taken so far

private:
    bool Fill();

    RegByteSource& m_in;
    char m_buffer[65536];
    size_t m_at = 0;
    size_t m_size = 0;
    uint64_t m_base = 0; // offset of m_buffer[0]
    std::string m_held;
    RegLine m_line;
    bool m_again = false;
};

std::string_view RegTrimLeft(std::string_view s);
std::string_view RegTrimRight(std::string_view s);
std::string RegLowerAscii(std::string_view s);
std::string RegKeyName(std::string_view path);
std::optional<std::string> TakeRegQuoted(std::string_view& s, char end);

struct RegSectionLine {
    bool isSection = false;
    std::optional<std::string> key; // unescaped; nullopt for a malformed header
};
RegSectionLine ReadRegSection(std::string_view line);

struct RegValueLine {
    std::string name;      // unescaped
    std::string_view data; // within the line
};
std::optional<RegValueLine> ReadRegValueLine(std::string_view line);

std::optional<RegValue> TakeRegData(std::string_view data,
                                    const std::function<bool(std::string_view&)>& nextLine,
                                    bool keep = true);

// `last` is the last line taken into the value (the value line itself at first).
std::optional<RegValue> TakeRegValueData(std::string_view data, RegLineReader& lines, RegLine& last,
                                         bool keep = true);
