#pragma once
// Reader of Wine's registry text file (user.reg): the current user's settings store on hosts
// without a Windows registry. Gives each value's type and its data as the Windows ANSI API
// returns it, so that the registry reader applies the same rules on every host.
//   header        first line "WINE REGISTRY Version 2"; without it the file holds no keys
//   [a\\b] 123    key a\b (relative to the root), text after "]" ignored; its ancestors exist too
//   "n"="t"       REG_SZ, data "t" + NUL          str(2):"t" / str(7):"t" / str(N):"t": type 2/7/N
//   @=...         the default value (name "")      dword:0000000a -> 0a 00 00 00
//   hex:01,ff     REG_BINARY, the bytes; hex(N): type N; "\" at a line's end continues the list
//   hex(1|2|7):   UTF-16LE, as Wine stores texts, turned into 8-bit text like the quoted form
// Quoted texts: \\ \" \n \r \t \a \b \e \f \v, octal \0..\377, \xH to \xHHHH; any other \c is c.
// Codes from escapes and UTF-16 become Windows-1252 ("\x20ac" -> '\x80', "\x152" -> '\x8c'), and
// '?' where that code page has none; bytes of the file pass through unchanged.
// Lines starting with # or ;, blank lines and malformed lines are skipped. Key paths and value
// names match without regard to ASCII letter case; "\a\b\" and "a\b" name the same key.
// Read takes the bytes of a source (RegSyntax.h; a file on the host: LoadRegFile, RegFileLoad.h)
// one line at a time: memory grows with the values kept, not with the file. Given a key, it keeps
// only that key (whether it exists, and its values), so that nothing else in a large file is
// held: not its lines, its blank lines or the data of other keys' values. A line longer than a
// mebibyte is malformed (a section line whose key ends within it still opens its key). Bytes that
// cannot be read hold no keys.

#include "RegValue.h"

#include <map>
#include <optional>
#include <string>
#include <string_view>

class RegByteSource;

class RegFile {
public:
    static RegFile Parse(std::string_view text);
    static RegFile Read(RegByteSource& in, std::optional<std::string_view> onlyKey = {});

    bool KeyExists(std::string_view keyPath) const;
    const RegValue* FindValue(std::string_view keyPath, std::string_view name) const;

private:
    using Values = std::map<std::string, RegValue>; // by lower-cased name
    Values* AddKey(std::string_view keyPath);       // nullptr: values not kept

    std::map<std::string, Values> m_keys; // by normalised key path
    std::optional<std::string> m_only;    // the one key kept, normalised
};
