/*
 * Checks how the text of a Wine registry file becomes keys and values, first at the parser and
 * then through the class the settings are read with. The RegFile tests parse a text in memory, or
 * load it from a temporary folder, and compare types and raw bytes, terminators included. The
 * RegistryTest ones write user.reg into the fixture's own prefix before a TRegistry opens a key,
 * since the open is what reads the store; there the raw bytes turn into strings or exceptions.
 * Rules that make a table run row by row under the row's name, so a failure tells which input
 * broke.
 */
#include "Exceptions.h"
#include "RegFile.h"
#include "RegFileLoad.h"
#include "Registry.h"
#include "RegistryChecks.h"
#include "TempPrefix.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>

using namespace std::string_literals;

namespace {
// Parse yields no keys unless the text starts with this line, so a text without it would make the
// "is absent" checks below pass for the wrong reason.
const std::string kHeader = "WINE REGISTRY Version 2\n";

// Puts a single value line into key K of an otherwise empty file. The newline is added here, so a
// line that itself ends in \r is read as a CRLF line.
RegFile OneValue(const std::string& line) {
    return RegFile::Parse(kHeader + "[K] 1\n" + line + "\n");
}

// One well-formed line defining "v" and what the parser must store for it, before any conversion
// to a readable string.
struct ValueCase {
    const char* name;
    std::string line;
    // The stored type number. The number in brackets is hexadecimal: hex(b) gives 11.
    uint32_t type;
    // Exact bytes, compared with their length. Expected data with a NUL in it needs the s suffix,
    // as a plain literal would be cut at the first NUL.
    std::string data;
};

// Quoted text gets one NUL appended, while hex data gets none: "a\0b\0" as str(7) ends in two
// NULs, but hex(1):41,00,42 gives just "A". Hex text is UTF-16 little-endian turned into
// Windows-1252: ac,20 is U+20AC and becomes 0x80, and what has no code becomes one '?', so the
// pair 3d,d8,00,de yields a single '?'. In quoted text \x takes up to four digits, so \x00411 is
// 0041, 'A', then '1'; octal takes up to three, so \0012 is byte 1, then '2'.
const ValueCase kValueCases[] = {
    {"text", R"("v"="abc")", kRegSz, "abc\0"s},
    {"empty text keeps its terminator", R"("v"="")", kRegSz, "\0"s},
    {"expand text", R"("v"=str(2):"%TEMP%\\x")", kRegExpandSz, "%TEMP%\\x\0"s},
    {"multi text", R"("v"=str(7):"a\0b\0")", kRegMultiSz, "a\0b\0\0"s},
    {"str without a type is text", R"("v"=str:"a")", kRegSz, "a\0"s},
    {"dword little-endian", "\"v\"=dword:0001020a", kRegDword, "\x0a\x02\x01\x00"s},
    {"dword with few digits", "\"v\"=dword:1", kRegDword, "\x01\x00\x00\x00"s},
    {"binary", "\"v\"=hex:01,ff,7A", kRegBinary, "\x01\xff\x7a"s},
    {"empty binary", "\"v\"=hex:", kRegBinary, ""},
    {"other hex type", "\"v\"=hex(b):01,02", 11, "\x01\x02"s},
    {"empty text written as hex", "\"v\"=hex(1):", kRegSz, ""},
    {"hex text is UTF-16", "\"v\"=hex(2):25,00,41,00,25,00,00,00", kRegExpandSz, "%A%\0"s},
    {"hex text in Windows-1252 beyond latin-1", "\"v\"=hex(1):ac,20,52,01,e9,00", kRegSz,
     "\x80\x8c\xe9"s},
    {"hex text without a Windows-1252 code", "\"v\"=hex(1):3a,26,00,01", kRegSz, "??"s},
    {"hex text surrogate pair is one character", "\"v\"=hex(1):3d,d8,00,de,41,00", kRegSz, "?A"},
    {"hex text odd last byte dropped", "\"v\"=hex(1):41,00,42", kRegSz, "A"},
    {"simple escapes", R"("v"="a\\b\"c\n\r\t")", kRegSz, "a\\b\"c\n\r\t\0"s},
    {"NUL escape inside text", R"("v"="ab\0cd")", kRegSz, "ab\0cd\0"s},
    {"hex escapes", R"("v"="\x41\xe9\x00e9")", kRegSz, "A\xe9\xe9\0"s},
    {"hex escape takes four digits at most", R"("v"="\x00411")", kRegSz, "A1\0"s},
    {"hex escape without a Windows-1252 code", R"("v"="\x263a!")", kRegSz, "?!\0"s},
    {"hex escapes as Wine writes a folder beyond ASCII",
     R"("v"="C:\\Donn\x00e9es\\\x152uvres \x20ac")", kRegSz,
     "C:\\Donn\xe9"
     "es\\\x8c"
     "uvres \x80\0"s},
    {"x without digits", R"("v"="\xz")", kRegSz, "xz\0"s},
    {"octal escapes", R"("v"="\101\0012\7")", kRegSz, "A\0012\a\0"s},
    {"other escapes keep the character", R"("v"="\q\[")", kRegSz, "q[\0"s},
    {"8-bit bytes pass through", "\"v\"=\"caf\xe9\"", kRegSz, "caf\xe9\0"s},
    {"spaces around the equals sign", R"("v" = "x")", kRegSz, "x\0"s},
    {"trailing spaces and CR", "\"v\"=\"x\"  \r", kRegSz, "x\0"s},
};

// Each line must be dropped whole, with no partly read "v" left behind: nine digits are too many
// for a dword, 123 is no two-digit byte, and a list may not end in a comma unless a backslash
// continues it. In "a\" the backslash escapes the closing quote, so the text never ends. One row
// uses the R"x( delimiter because its own )" would otherwise end the raw string.
const char* const kMalformedLines[] = {
    R"("v"="abc)",      R"("v"="a"b)",     R"("v"="a\)",
    "\"v\"=dword:",     "\"v\"=dword:xyz", "\"v\"=dword:123456789",
    "\"v\"=dword:1 2",  "\"v\"=hex:1g",    "\"v\"=hex:123",
    "\"v\"=hex:01,,02", "\"v\"=hex:01,",   "\"v\"=hex(:01",
    "\"v\"=hex(1:01",   "\"v\"=hex()",     "\"v\"=foo:1",
    "\"v\"=",           R"("v" "a")",      R"x("v"=str(2)"a")x",
    R"("v"=str:a)",     R"("v=1)",         "\"v\"=dword:1,2",
    "v=\"a\"",
};
} // namespace

TEST(RegFile, ValueTypesAndData) {
    for (const auto& c : kValueCases) {
        SCOPED_TRACE(c.name);
        const auto file = OneValue(c.line);
        const RegValue* value = file.FindValue("K", "v");
        // ASSERT rather than EXPECT, because the next lines dereference the pointer. It leaves the
        // whole test, so the rows after a missing value are not tried.
        ASSERT_NE(value, nullptr);
        EXPECT_EQ(value->type, c.type);
        EXPECT_EQ(value->data, c.data);
    }
}

TEST(RegFile, MalformedValueLinesAreSkippedAndParsingGoesOn) {
    for (const char* line : kMalformedLines) {
        SCOPED_TRACE(line);
        // The good line straight after the bad one shows that the damage stops at the line end and
        // that K is still the open key.
        const auto file = RegFile::Parse(kHeader + "[K]\n" + line + "\n\"after\"=\"ok\"\n");
        EXPECT_EQ(file.FindValue("K", "v"), nullptr);
        ASSERT_NE(file.FindValue("K", "after"), nullptr);
        EXPECT_EQ(file.FindValue("K", "after")->data, "ok\0"s);
    }
}

// A backslash at the end of a hex line joins the next line to the list, whether the line ends in
// CRLF or LF, and the indent of the next line is ignored.
TEST(RegFile, HexListContinuesAfterTrailingBackslash) {
    const auto file = RegFile::Parse(kHeader + "[K] 1\r\n"
                                               "\"bin\"=hex:01,02,\\\r\n"
                                               "  03,04,\\\r\n"
                                               "  05\r\n"
                                               "\"text\"=hex(2):41,00,\\\n"
                                               "  00,00\n"
                                               "\"next\"=\"n\"\n"
                                               "\"last\"=hex:0a,\\\n");
    ASSERT_NE(file.FindValue("K", "bin"), nullptr);
    EXPECT_EQ(file.FindValue("K", "bin")->data, "\x01\x02\x03\x04\x05"s);
    ASSERT_NE(file.FindValue("K", "text"), nullptr);
    // The four bytes 41,00,00,00 are two UTF-16 units, 'A' and NUL, hence two bytes here and not
    // four.
    EXPECT_EQ(file.FindValue("K", "text")->data, "A\0"s);
    ASSERT_NE(file.FindValue("K", "next"), nullptr);
    EXPECT_EQ(file.FindValue("K", "next")->data, "n\0"s);
    // The backslash promises more bytes that do not come, so the value is dropped instead of being
    // kept as the single byte 0a.
    EXPECT_EQ(file.FindValue("K", "last"), nullptr) << "a list cut off by the end of the file";
}

// Besides letter case, this covers the lines Wine writes around the values: the ;; and # lines
// must neither become values nor end the key.
TEST(RegFile, KeysAndNamesMatchWithoutLetterCase) {
    const auto file =
        RegFile::Parse(kHeader + ";; All keys relative to \\\\User\\\\S-1-5-21\n"
                                 "#arch=win64\n"
                                 "\n"
                                 "[Software\\\\Rd Instruments\\\\WinRiver\\\\Settings] 1700000000\n"
                                 "#time=1d9f0c2a8b3e4f0\n"
                                 "\"ADCP COM Port\"=\"COM3\"\n"
                                 "@=\"default\"\n"
                                 "\"say \\\"hi\\\"\"=\"quoted name\"\n");
    // The third spelling has a backslash at both ends; these are ignored, so all three lead to the
    // same key.
    for (const char* key : {"Software\\Rd Instruments\\WinRiver\\Settings",
                            "SOFTWARE\\rd instruments\\winriver\\SETTINGS",
                            "\\Software\\Rd Instruments\\WinRiver\\Settings\\"}) {
        SCOPED_TRACE(key);
        EXPECT_TRUE(file.KeyExists(key));
        ASSERT_NE(file.FindValue(key, "adcp com PORT"), nullptr);
        EXPECT_EQ(file.FindValue(key, "adcp com PORT")->data, "COM3\0"s);
        // The @ line is the key's default value, stored under the empty name.
        ASSERT_NE(file.FindValue(key, ""), nullptr);
        EXPECT_EQ(file.FindValue(key, "")->data, "default\0"s);
        EXPECT_NE(file.FindValue(key, "SAY \"HI\""), nullptr);
    }
    EXPECT_TRUE(file.KeyExists("software\\rd instruments"))
        << "a parent without a section of its own";
    EXPECT_FALSE(file.KeyExists("Software\\Rd Instruments\\WinRiver\\Settings\\Sub"));
    // Parents are matched by whole path parts: "Software\Rd Instruments" exists because of the key
    // below it, but "Software\Rd" is merely the start of a name.
    EXPECT_FALSE(file.KeyExists("Software\\Rd"));
    // A parent that exists through its subkey has no values of its own, and a lookup does not go
    // down to find one.
    EXPECT_EQ(file.FindValue("Software\\Rd Instruments", "ADCP COM Port"), nullptr);
}

// A value belongs to the section line above it. The escaped bracket in [B\]x] is part of the name,
// so the key is "B]x". [a] opens A again, where "V" replaces the earlier "v" and "u" is added.
TEST(RegFile, SectionsCommentsAndRepeats) {
    const auto file = RegFile::Parse(kHeader + "\"orphan\"=\"before any key\"\n"
                                               "[A]\n"
                                               "\"v\"=\"first\"\n"
                                               "# \"c\"=\"comment\"\n"
                                               "; \"c\"=\"comment\"\n"
                                               "[B\\]x] 5\n"
                                               "\"w\"=\"in B]x\"\n"
                                               "[broken\n"
                                               "\"lost\"=\"after a broken key line\"\n"
                                               "[a]\n"
                                               "\"V\"=\"second\"\n"
                                               "\"u\"=\"more\"\n");
    // A value ahead of the first section is dropped, not given to the root key.
    EXPECT_EQ(file.FindValue("", "orphan"), nullptr);
    EXPECT_EQ(file.FindValue("A", "c"), nullptr);
    ASSERT_NE(file.FindValue("A", "v"), nullptr);
    EXPECT_EQ(file.FindValue("A", "v")->data, "second\0"s) << "the later value wins";
    ASSERT_NE(file.FindValue("A", "u"), nullptr) << "a repeated key adds to the same key";
    ASSERT_NE(file.FindValue("B]x", "w"), nullptr);
    EXPECT_FALSE(file.KeyExists("broken"));
    // The broken key line closes B]x, so the value after it belongs to no key. Were the old key
    // left open, settings would turn up under a key they were not written for.
    EXPECT_EQ(file.FindValue("B]x", "lost"), nullptr);
    EXPECT_EQ(file.FindValue("A", "lost"), nullptr);
}

TEST(RegFile, WithoutTheHeaderThereAreNoKeys) {
    const std::string body = "[K]\n\"v\"=\"x\"\n";
    // The header has to be the very first line and match in full: another version number fails,
    // and so does an empty line ahead of it. The last text is spelled ""s because the elements of
    // a braced list in a range-for must all have the same type.
    for (const std::string& text : {body, "WINE REGISTRY Version 1\n" + body, "\n" + kHeader + body,
                                    "REGEDIT4\n" + body, ""s}) {
        SCOPED_TRACE(text);
        const auto file = RegFile::Parse(text);
        EXPECT_FALSE(file.KeyExists("K"));
        EXPECT_EQ(file.FindValue("K", "v"), nullptr);
    }
    EXPECT_TRUE(RegFile::Parse("WINE REGISTRY Version 2\r\n" + body).KeyExists("K"))
        << "CRLF header";
}

TEST(RegFile, EveryTruncationAndByteFlipParsesWithoutHarm) {
    const std::string sample =
        kHeader + "[S\\\\K] 1\n\"a\"=\"x\\\\y\\\"\\x41\\101\"\n\"b\"=hex(2):41,00,\\\n  00,00\n"
                  "\"c\"=dword:0000000a\n@=str(2):\"%P%\"\n\"d\"=hex:01,\\\n";
    // Includes n equal to the size, so the uncut sample is parsed too. Nothing is asserted in
    // these two loops: a crash or an exception is the failure.
    for (size_t n = 0; n <= sample.size(); ++n)
        RegFile::Parse(std::string_view(sample).substr(0, n));
    // Starts behind the header, since a damaged header leaves no keys and the rest would go
    // unparsed. The characters put in are mostly those that steer the parser, along with NUL and a
    // byte beyond ASCII.
    for (size_t i = kHeader.size(); i < sample.size(); ++i)
        for (char c : {'\\', '"', '[', ']', '\n', '\0', ',', '(', '\xff'}) {
            std::string mutated = sample;
            mutated[i] = c;
            RegFile::Parse(mutated);
        }
    const auto file = RegFile::Parse(sample);
    ASSERT_NE(file.FindValue("s\\k", "a"), nullptr);
    EXPECT_EQ(file.FindValue("s\\k", "a")->data, "x\\y\"AA\0"s);
}

TEST(RegFile, MissingOrUnreadableFileHasNoKeys) {
    TempPrefix prefix;
    // The root key "" exists as soon as a store has been read, so asking for it tells whether the
    // file gave anything at all.
    EXPECT_FALSE(LoadRegFile((prefix.Dir() / "absent.reg").string()).KeyExists(""));
    std::filesystem::create_directory(prefix.Dir() / "dir.reg");
    EXPECT_FALSE(LoadRegFile((prefix.Dir() / "dir.reg").string()).KeyExists(""));
    prefix.WriteFile("ok.reg", kHeader + "[K]\n\"v\"=\"x\"\n");
    EXPECT_TRUE(LoadRegFile((prefix.Dir() / "ok.reg").string()).KeyExists("K"));
}

// The file is read line by line; what it gives must not depend on where its reads end.
TEST(RegFile, AFileLoadsAsItsTextParses) {
    TempPrefix prefix;
    const std::string longText(200000, 'x');
    // Mixes CRLF and LF, has a value of 200000 characters and a list over three lines, and ends
    // without a newline, so the last value must be taken at the end of the file as well.
    const std::string text = kHeader + "[K] 1\r\n\"a\"=\"" + longText + "\"\r\n" +
                             "\"b\"=hex:01,\\\n  02,\\\n  03\n\n\n[K\\\\Sub]\n\"c\"=dword:7";
    prefix.WriteFile("user.reg", text);
    const RegFile parsed = RegFile::Parse(text);
    const RegFile loaded = LoadRegFile((prefix.Dir() / "user.reg").string());
    for (const char* name : {"a", "b"}) {
        ASSERT_NE(loaded.FindValue("K", name), nullptr) << name;
        EXPECT_EQ(loaded.FindValue("K", name)->data, parsed.FindValue("K", name)->data) << name;
    }
    // Checked against fixed data too, as loading and parsing could agree with each other and both
    // be wrong.
    EXPECT_EQ(loaded.FindValue("K", "a")->data, longText + '\0');
    EXPECT_EQ(loaded.FindValue("K", "b")->data, "\x01\x02\x03");
    ASSERT_NE(loaded.FindValue("K\\Sub", "c"), nullptr);
    EXPECT_EQ(loaded.FindValue("K\\Sub", "c")->type, kRegDword);
}

TEST(RegFile, LoadedForOneKeyItKeepsOnlyThatKey) {
    TempPrefix prefix;
    prefix.WriteFile("user.reg", kHeader + "[Other] 1\n\"o\"=\"1\"\n[A\\\\B] 2\n\"v\"=\"2\"\n" +
                                     "[a\\\\b\\\\C] 3\n\"w\"=\"3\"\n[OnlyKids\\\\Kid] 4\n");
    const std::string path = (prefix.Dir() / "user.reg").string();
    // The key asked for is matched like any lookup: without letter case and without its outer
    // backslashes.
    const RegFile ab = LoadRegFile(path, "\\a\\b\\");
    EXPECT_TRUE(ab.KeyExists("A\\B"));
    ASSERT_NE(ab.FindValue("a\\b", "V"), nullptr);
    EXPECT_EQ(ab.FindValue("a\\b", "V")->data, "2"s + '\0');
    // The subkey's values are left out although its path starts with the key asked for. A caller
    // that needs them has to load that key.
    EXPECT_EQ(ab.FindValue("a\\b\\c", "w"), nullptr);
    EXPECT_EQ(ab.FindValue("Other", "o"), nullptr);
    // No section is named OnlyKids, so the loader must note the key from the section below it even
    // though it keeps none of that section's values.
    EXPECT_TRUE(LoadRegFile(path, "OnlyKids").KeyExists("OnlyKids")) << "a key with subkeys only";
    EXPECT_FALSE(LoadRegFile(path, "Missing").KeyExists("Missing"));
    EXPECT_TRUE(LoadRegFile(path, "").KeyExists(""));
}

namespace {
// The store of Wine's user.reg; Windows reads its registry instead (registry_win_test.cpp).
class RegistryTest : public ::testing::Test {
protected:
    // A skip in SetUp keeps the test body from running, so each TEST_F here is covered without a
    // check of its own.
    void SetUp() override {
        if (kHostIsWindows)
            GTEST_SKIP() << "reads Wine's user.reg file; Windows reads the registry itself";
    }
    // Writes the values under the settings key. The backslashes of the path are doubled, as the
    // file format escapes them, and each value line must bring its own newline.
    void WriteUserReg(const std::string& values) const {
        m_prefix.WriteFile(
            "user.reg", kHeader +
                            "\n[Software\\\\Rd Instruments\\\\WinRiver\\\\Settings] 1700000000\n" +
                            values);
    }
    // googletest makes a new fixture object for each test, so no test sees the store of another.
    TempPrefix m_prefix;
};

struct ReadCase {
    const char* name;
    // Empty also tells the test that the value must be reported as missing.
    std::string line;                // defines value "v", or nothing
    std::optional<std::string> text; // nullopt: the read throws
    // Goes with a nullopt text; the default lets the rows that can be read leave it out.
    std::string error = {};
};

// The two text types can be read as a string, cut at the first NUL and with %...% left as it is.
// Other types throw, but only when they hold data: "hex:" reads as "" while "hex:33" throws. The
// type number decides, not the notation, so text written as str(b) is refused.
const ReadCase kReadCases[] = {
    {"text", R"("v"="COM3")", "COM3"},
    {"text cut at NUL", R"("v"="ab\0cd")", "ab"},
    {"text starting with NUL", R"("v"="\0cd")", ""},
    {"expand text kept literal", R"("v"=str(2):"%USERPROFILE%\\Data\\")", "%USERPROFILE%\\Data\\"},
    {"expand text from hex", "\"v\"=hex(2):25,00,50,00,25,00,00,00", "%P%"},
    {"text from hex without terminator", "\"v\"=hex(1):41,00,42,00", "AB"},
    {"empty text", R"("v"="")", ""},
    {"empty data of text type", "\"v\"=hex(1):", ""},
    {"empty binary", "\"v\"=hex:", ""},
    {"empty dword data", "\"v\"=hex(4):", ""},
    {"empty multi text", "\"v\"=hex(7):", ""},
    {"missing value", "", ""},
    {"dword", "\"v\"=dword:00002580", std::nullopt, "Invalid data type for 'v'"},
    {"binary", "\"v\"=hex:33", std::nullopt, "Invalid data type for 'v'"},
    {"multi text", R"("v"=str(7):"a\0")", std::nullopt, "Invalid data type for 'v'"},
    {"unknown type", "\"v\"=hex(0):00", std::nullopt, "Invalid data type for 'v'"},
    {"text given with other type number", R"("v"=str(b):"x")", std::nullopt,
     "Invalid data type for 'v'"},
};
} // namespace

TEST_F(RegistryTest, ReadStringRules) {
    for (const auto& c : kReadCases) {
        SCOPED_TRACE(c.name);
        WriteUserReg(c.line + "\n");
        // The first argument is true for the rows that throw as well: a value of the wrong type is
        // there, it just cannot be read as text.
        ExpectSettingsValueV(!c.line.empty(), c.text, c.error);
    }
}

TEST_F(RegistryTest, ErrorNamesTheValueAsAsked) {
    // A dword (0x2580 is 9600), so that reading it as text fails with the message that has to
    // carry the name.
    WriteUserReg("\"ADCP Baud Rate\"=dword:00002580\n");
    ExpectErrorNamesTheValueAsAsked();
}

TEST_F(RegistryTest, KeyAndValueNamesIgnoreLetterCase) {
    WriteUserReg("\"ADCP COM Port\"=\"COM12\"\n");
    ExpectKeyAndValueNamesIgnoreLetterCase();
}

TEST_F(RegistryTest, NoOpenKeyMeansNoValues) {
    // The store does hold values, so finding none comes from no key being open and not from an
    // empty file.
    WriteUserReg("\"v\"=\"x\"\n\"d\"=dword:1\n");
    ExpectNoOpenKeyMeansNoValues();
}

TEST_F(RegistryTest, RelativePathsStartAtTheOpenKey) {
    // Both keys named B hold a "v", with different data, so the value read tells which of them a
    // path led to.
    m_prefix.WriteFile("user.reg", kHeader + "[A\\\\B]\n\"v\"=\"ab\"\n[B]\n\"v\"=\"b\"\n");
    ExpectRelativePathsStartAtTheOpenKey();
}

TEST_F(RegistryTest, NoUsableStoreMeansNoKey) {
    for (const std::string& content :
         {"[Software\\\\Rd Instruments\\\\WinRiver\\\\Settings]\n\"v\"=\"x\"\n"s,
          "\x01\x02garbage\xff"s}) {
        // The first content has the right section but no header, the second is no registry text at
        // all. Neither may throw: the open just returns false, as it does for the missing file
        // further down.
        m_prefix.WriteFile("user.reg", content);
        TRegistry reg;
        EXPECT_FALSE(reg.OpenKeyReadOnly(kSettingsKey));
        EXPECT_FALSE(reg.ValueExists("v"));
    }
    std::filesystem::remove(m_prefix.Dir() / "user.reg");
    TRegistry reg;
    EXPECT_FALSE(reg.OpenKeyReadOnly(kSettingsKey));
}

// A file larger than any Wine makes is refused on its size, not read through (a sparse file of a
// terabyte would take hours), and the reason names what to do.
TEST_F(RegistryTest, AStoreLargerThanAnyWineRegistryIsRefusedOnItsSize) {
    WriteUserReg("\"ADCP COM Port\"=\"COM3\"\n");
    const auto path = m_prefix.Dir() / "user.reg";
    // Growing the file fills it with NULs, which form one overlong line behind the settings. That
    // line is skipped, so the key still opens.
    std::filesystem::resize_file(path, kRegFileLimit);
    TRegistry reg;
    EXPECT_TRUE(reg.OpenKeyReadOnly(kSettingsKey)) << "at the limit";
    EXPECT_EQ(TRegistry::StoreProblem(), "");
    // One byte over the limit is enough. With 64 MiB being 67108864, the reason starts with
    // 67108865 bytes.
    std::filesystem::resize_file(path, kRegFileLimit + 1);
    // The same object is used again, which shows that each open looks at the file anew and does
    // not go on with what it read before.
    EXPECT_FALSE(reg.OpenKeyReadOnly(kSettingsKey));
    EXPECT_EQ(TRegistry::StoreProblem(), std::to_string(kRegFileLimit + 1) +
                                             " bytes, more than the 64 MiB of any Wine registry "
                                             "file; move it away");
    std::string problem;
    EXPECT_FALSE(LoadRegFile(path.string(), {}, &problem).KeyExists(""));
    // The loader hands out the same reason through its last argument, so a caller without a
    // TRegistry can report it too.
    EXPECT_EQ(problem, TRegistry::StoreProblem());
}

TEST_F(RegistryTest, StoreIsFoundUnderHomeWhenPrefixIsEmpty) {
    m_prefix.WriteFile(".wine/user.reg", kHeader + "[K]\n\"v\"=\"home\"\n");
    SetEnv("HOME", m_prefix.Dir().string());
    // An empty WINEPREFIX counts as not set, so the store is looked for in .wine under HOME. Both
    // variables must be in place before the open.
    SetEnv("WINEPREFIX", "");
    TRegistry reg;
    ASSERT_TRUE(reg.OpenKeyReadOnly("\\K"));
    EXPECT_EQ(reg.ReadString("v"), "home");
}

// A line longer than the reader holds (a mebibyte) is malformed, except that a section line
// whose key ends within its held part opens that key; a hex list does not go on to such a line.
TEST(RegFile, ALineTooLongToHoldIsMalformed) {
    // Two mebibytes, twice what the reader holds of a line.
    const std::string longText(size_t{2} << 20, 'x');
    // An "after" of nullopt means there must be no such value. In the last row the bytes ahead of
    // the backslash, 6f and 6b, form a complete list and stay as "ok" without a terminator.
    const struct {
        const char* name;
        std::string body;
        const char* key;
        bool exists;
        std::optional<std::string> after; // "after" in that key
    } rows[] = {
        {"section line with a long tail", "[K] " + longText + "\n\"after\"=\"ok\"\n", "K", true,
         "ok\0"s},
        {"section key longer than held", "[" + longText + "]\n\"after\"=\"ok\"\n", "K", false,
         std::nullopt},
        {"long value skipped, the next read",
         "[K]\n\"long\"=\"" + longText + "\"\n\"after\"=\"ok\"\n", "K", true, "ok\0"s},
        {"hex list stops before a long line", "[K]\n\"after\"=hex:6f,6b\\\n  " + longText + "\n",
         "K", true, "ok"s},
    };
    for (const auto& row : rows) {
        const RegFile file = RegFile::Parse(kHeader + row.body);
        EXPECT_EQ(file.KeyExists(row.key), row.exists) << row.name;
        const RegValue* after = file.FindValue(row.key, "after");
        // Comparing optionals lets a missing value and wrong data fail in the same check, without
        // dereferencing a null pointer.
        EXPECT_EQ(after ? std::optional(after->data) : std::nullopt, row.after) << row.name;
        EXPECT_EQ(file.FindValue(row.key, "long"), nullptr) << row.name;
    }
}
