// The registry file reader, two ways from one input:
//   1. the input itself as user.reg: whatever it holds, parsing ends without a fault;
//   2. keys and values made from the input, written out in Wine's format (escapes, str(N):,
//      dword:, hex: lists continued over lines, UTF-16 hex(2) texts, comments, repeated keys)
//      and read back: every key (and its ancestors) exists, every value comes back with its
//      type and bytes, whatever the letter case of the names asked for.

#include "Cp1252.h"
#include "RegFile.h"

#include <fuzzer/FuzzedDataProvider.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

namespace {

char Lower(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

std::string LowerAscii(std::string s) {
    for (char& c : s)
        c = Lower(c);
    return s;
}

// Letter case scrambled by the input, as another writer of the same names might spell them.
std::string Respelled(std::string s, FuzzedDataProvider& in) {
    for (char& c : s)
        if (in.ConsumeBool()) {
            if (c >= 'a' && c <= 'z')
                c = static_cast<char>(c - 'a' + 'A');
            else if (c >= 'A' && c <= 'Z')
                c = Lower(c);
        }
    return s;
}

// A text between `end` characters as the file quotes it: three-digit octal for what could end
// the line or the text or start an escape.
std::string Quoted(const std::string& text, char end) {
    std::string out;
    for (char c : text) {
        const auto code = static_cast<unsigned char>(c);
        if (code < 32 || c == '\\' || c == end || c == '"') {
            char octal[5];
            std::snprintf(octal, sizeof octal, "\\%03o", code);
            out += octal;
        } else {
            out.push_back(c);
        }
    }
    return out;
}

std::string HexList(const std::string& bytes, FuzzedDataProvider& in) {
    std::string out;
    for (size_t i = 0; i < bytes.size(); ++i) {
        char hex[4];
        std::snprintf(hex, sizeof hex, "%02x", static_cast<unsigned char>(bytes[i]));
        out += hex;
        if (i + 1 < bytes.size()) {
            out += ',';
            if (in.ConsumeIntegralInRange<int>(0, 5) == 0)
                out += "\\\n  ";
        }
    }
    return out;
}

struct Expected {
    uint32_t type;
    std::string data;
};

// A key component: no backslash (that separates components), never empty.
std::string Component(FuzzedDataProvider& in) {
    std::string s = in.ConsumeRandomLengthString(8);
    std::string out;
    for (char c : s)
        if (c != '\\')
            out.push_back(c);
    return out.empty() ? std::string("k") : out;
}

[[noreturn]] void Mismatch(const char* what, const std::string& file) {
    std::fprintf(stderr, "read back wrong: %s\n--- file ---\n%s\n", what, file.c_str());
    std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    (void)RegFile::Parse(std::string_view(reinterpret_cast<const char*>(data), size));

    FuzzedDataProvider in(data, size);
    std::string file = "WINE REGISTRY Version 2\n;; All keys relative to \\\\User\\\\S-1-5-21\n\n";
    std::map<std::string, std::map<std::string, Expected>> expected; // lower-cased key, name
    std::vector<std::string> keys;                                   // as written

    const size_t keyCount = in.ConsumeIntegralInRange<size_t>(1, 4);
    for (size_t k = 0; k < keyCount && in.remaining_bytes() > 0; ++k) {
        std::string key;
        if (!keys.empty() && in.ConsumeIntegralInRange<int>(0, 3) == 0) {
            key = keys[in.ConsumeIntegralInRange<size_t>(0, keys.size() - 1)]; // a repeated section
        } else {
            const size_t depth = in.ConsumeIntegralInRange<size_t>(1, 3);
            for (size_t d = 0; d < depth; ++d)
                key += (d ? "\\" : "") + Component(in);
        }
        keys.push_back(key);
        file += "[" + Quoted(Respelled(key, in), ']') + "] 1700000000\n#time=1d9\n";
        auto& values = expected[LowerAscii(key)];

        const size_t valueCount = in.ConsumeIntegralInRange<size_t>(0, 5);
        for (size_t v = 0; v < valueCount && in.remaining_bytes() > 0; ++v) {
            const bool isDefault = in.ConsumeIntegralInRange<int>(0, 7) == 0;
            const std::string name = isDefault ? std::string() : in.ConsumeRandomLengthString(10);
            file += isDefault ? std::string("@=") : "\"" + Quoted(name, '"') + "\"=";
            Expected value;
            const std::string text = in.ConsumeRandomLengthString(20);
            switch (in.ConsumeIntegralInRange<int>(0, 4)) {
            case 0:
                value = {1, text + '\0'};
                file += "\"" + Quoted(text, '"') + "\"";
                break;
            case 1: {
                const auto type = in.ConsumeIntegralInRange<uint32_t>(0, 0xFFFF);
                value = {type, text + '\0'};
                char prefix[24];
                std::snprintf(prefix, sizeof prefix, "str(%x):\"", type);
                file += prefix + Quoted(text, '"') + "\"";
                break;
            }
            case 2: {
                const auto dword = in.ConsumeIntegral<uint32_t>();
                value.type = 4;
                for (int i = 0; i < 4; ++i)
                    value.data.push_back(static_cast<char>((dword >> (8 * i)) & 0xFF));
                char line[24];
                std::snprintf(line, sizeof line, "dword:%08x", dword);
                file += line;
                break;
            }
            case 3: {
                // Texts as Wine stores them in hex(2): UTF-16LE, here all below 256; the reader
                // gives their Windows-1252 bytes, '?' for the codes 0x80 to 0x9F that it lacks.
                std::string utf16, narrow;
                for (char c : text) {
                    utf16.push_back(c);
                    utf16.push_back('\0');
                    narrow.push_back(ToCp1252(static_cast<unsigned char>(c)).value_or('?'));
                }
                value = {2, narrow};
                file += "hex(2):" + HexList(utf16, in);
                break;
            }
            default: {
                const auto type =
                    in.ConsumeBool() ? 3u : in.ConsumeIntegralInRange<uint32_t>(8, 11);
                value = {type, text};
                char prefix[24];
                std::snprintf(prefix, sizeof prefix, type == 3 ? "hex:" : "hex(%x):", type);
                file += prefix + HexList(text, in);
                break;
            }
            }
            file += "\n";
            if (in.ConsumeIntegralInRange<int>(0, 4) == 0)
                file += "; a comment\n\n";
            values[LowerAscii(name)] = value;
        }
        file += "\n";
    }

    const RegFile reg = RegFile::Parse(file);
    for (const std::string& key : keys) {
        if (!reg.KeyExists(Respelled(key, in)) || !reg.KeyExists("\\" + key + "\\"))
            Mismatch("a key is missing", file);
        for (size_t cut = key.find('\\'); cut != std::string::npos; cut = key.find('\\', cut + 1))
            if (!reg.KeyExists(key.substr(0, cut)))
                Mismatch("an ancestor key is missing", file);
        for (const auto& [name, value] : expected[LowerAscii(key)]) {
            const RegValue* found = reg.FindValue(key, Respelled(name, in));
            if (!found)
                Mismatch("a value is missing", file);
            if (found->type != value.type || found->data != value.data)
                Mismatch("a value's type or data", file);
        }
    }
    return 0;
}
