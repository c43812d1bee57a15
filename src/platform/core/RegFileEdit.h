#pragma once
// Writes text values of one key into Wine's registry text file (user.reg), changing nothing else:
// the header, comments, other keys, the order of values, spacing and line ends stay byte for byte.
// Lines are read as RegFile reads them, so an edit lands exactly where the reader will look.
//
// EditRegKey(text, key, values, now):
//   text whose first line is not "WINE REGISTRY Version 2"   -> nullopt (not a registry file)
//   in every section of `key` (letter case aside), each value named in `values`: the data after
//     its "=" (a hex list with its continuation lines included) becomes "text"; the name, the
//     spacing before the data and the line end stay as they were
//   names found in no section   -> new lines after the last non-blank line of the key's last
//                                  section, in that line's line end
//   `key` found nowhere         -> a new section at the end: "[key] <now>", "#time=<FILETIME>",
//                                  the values; a blank line before it
// NewRegFile(key, values, now): a file of Wine's own form (its two header lines) with that section.
//
// RegKeyEdit makes the same edit on a file too large to hold: it reads the file through once to
// find what changes (the constructor), then again to copy every byte through with the change
// (Write). Only the lines being read and the key's own changes are held, whatever the file's size.
//   Status           Ready; NotRegistryFile (the header is not the first line); ReadFailed
//   Write(in, out)   rewinds `in`, gives the edited file to `out` piece by piece; false when
//                    reading fails or the file's length differs from the first reading's (it
//                    changed in between): what `out` got is then no whole file
//
// QuoteRegText(utf8) gives the quoted REG_SZ form as Wine writes it: printable ASCII as it is,
// \\ and \", \n \r \t, any other character as \xHHHH of its Unicode code point. nullopt when the
// text is not UTF-8 or holds a character that Windows-1252, the program's character set, lacks.
//   "C:\Data\"  -> "\"C:\\\\Data\\\\\""        "Données" -> "\"Donn\\x00e9es\""
//   "€"         -> "\"\\x20ac\""               "数", "\xff" -> nullopt

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

struct RegTextValue {
    std::string name;
    std::string text; // UTF-8
};

std::optional<std::string> QuoteRegText(std::string_view utf8);

std::optional<std::string> EditRegKey(std::string_view file, std::string_view key,
                                      const std::vector<RegTextValue>& values, int64_t unixTime);

class RegByteSource;

class RegKeyEdit {
public:
    enum class Status { Ready, NotRegistryFile, ReadFailed };
    RegKeyEdit(RegByteSource& in, std::string_view key, const std::vector<RegTextValue>& values,
               int64_t unixTime);
    Status GetStatus() const { return m_status; }
    bool Write(RegByteSource& in, const std::function<void(std::string_view)>& out) const;

private:
    class Scan;
    struct Splice {
        uint64_t pos;
        uint64_t length;
        std::string text;
    };
    Status m_status = Status::NotRegistryFile;
    std::vector<Splice> m_splices; // in order
    std::string m_tail;            // after the last byte
    uint64_t m_size = 0;           // of the file at the first reading
};

std::string NewRegFile(std::string_view key, const std::vector<RegTextValue>& values,
                       int64_t unixTime);
